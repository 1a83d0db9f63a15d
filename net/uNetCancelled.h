// A network call that stopped because the work it belongs to was called off (the user pressed
// "취소" or Esc, or the window went). It is no failure: nobody is told about it.
#pragma once

#include <QString>

#include "common/uErrors.h"

namespace Kestrin {

class ENetCancelled : public EKestrinError {
 public:
  ENetCancelled() : EKestrinError(QStringLiteral("작업을 취소했습니다")) {}
};

}  // namespace Kestrin
