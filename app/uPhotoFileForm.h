// TPhotoFileForm: the question before "사진 파일 저장": what the file will hold (one photo of
// the type at its pixel size, 300 ppi) and an optional file-size limit in KB, which many
// application sites set.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace Kestrin {

class TPhotoFileForm : public QDialog {
  Q_OBJECT

 public:
  TPhotoFileForm(QWidget* owner, const QString& typeCaption, int tileWidth, int tileHeight);

  QLabel* lblWhat = nullptr;
  QCheckBox* chkLimit = nullptr;  // "파일 크기 제한"
  QSpinBox* spnLimit = nullptr;   // the limit in KB (1024 bytes)
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

  // The limit chosen, in KB; 0 without one.
  int LimitKb() const;
};

}  // namespace Kestrin
