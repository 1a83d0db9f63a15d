// Checks for network work called off through a cancel flag.
#pragma once

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <functional>
#include <thread>

#include "common/uErrors.h"
#include "net/uNetCancelled.h"

namespace KestrinTest {

// Whether work ended by being called off; any other error fails the test.
inline bool EndsCalledOff(const std::function<void()>& work) {
  try {
    work();
  } catch (const Kestrin::ENetCancelled&) {
    return true;
  } catch (const Kestrin::EKestrinError& e) {
    ADD_FAILURE() << e.Text().toStdString();
  }
  return false;
}

// The same, with flag raised from another thread after ms milliseconds of the work.
inline bool EndsCalledOffWhenRaised(std::atomic<bool>& flag, int ms,
                                    const std::function<void()>& work) {
  std::thread caller([&] {
    QThread::msleep(static_cast<unsigned long>(ms));
    flag = true;
  });
  const bool calledOff = EndsCalledOff(work);
  caller.join();
  return calledOff;
}

}  // namespace KestrinTest
