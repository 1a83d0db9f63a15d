#include "order/uUtils.h"

#include <QRandomGenerator>
#include <algorithm>
#include <exception>

#include "common/uErrors.h"
#include "net/uFtpClient.h"
#include "net/uFtpWalk.h"
#include "net/uNetCancelled.h"

namespace Kestrin {
namespace {

// Runs one step of the order; a failure names the step in front of the underlying text.
template <typename F>
auto Step(const QString& what, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const EFtpDataConnectionRefused&) {
    throw;  // says itself what failed; the step's name would mislead
  } catch (const ENetCancelled&) {
    throw;  // no failure
  } catch (const EKestrinError& e) {
    throw EKestrinError(what + QStringLiteral(": ") + e.Text());
  }
}

QString FolderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString NameOf(const QString& path) {
  return path.mid(path.lastIndexOf('/') + 1);
}

// A name no order file has: hidden, and of a kind the shop's server does not read.
QString TempPathIn(const QString& folder) {
  const quint64 r = QRandomGenerator::system()->generate64();
  return (folder == QLatin1String("/") ? QString() : folder) + QStringLiteral("/.upload-") +
         QString::number(r, 16).rightJustified(16, '0') + QStringLiteral(".part");
}

class TOrderStore {
 public:
  explicit TOrderStore(TFtpClient& ftp) : FFtp(ftp) {}

  // Files in the folder the client stands in are named without their folder.
  QString Remote(const QString& path) const {
    return FolderOf(path) == FHere ? NameOf(path) : path;
  }

  void Walk(const TOrderLayout& layout) {
    for (qsizetype i = 0; i < layout.Folders.size(); ++i) {
      const QString& folder = layout.Folders[i];
      Step(layout.FolderFailTexts.value(i, QStringLiteral("FTP 서버에 폴더를 만들지 못했습니다")),
           [&] { ForceFtpDir(FFtp, folder); });
      FHere = '/' + folder.split('/', Qt::SkipEmptyParts).join('/');
    }
  }

  // Stores bytes under path. *started tells whether the transfer itself began (the server
  // took the command), as opposed to a refusal before any byte.
  void Put(const QByteArray& bytes, const QString& path, const TOrderFile& file,
           bool* started = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const auto onBegin = FFtp.OnWorkBegin;
    FFtp.OnWorkBegin = [&](TWorkMode mode, qint64 max) {
      if (started) *started = true;
      if (onBegin) onBegin(mode, max);
    };
    try {
      Step(file.FailText, [&] { FFtp.Put(buffer, Remote(path), NameOf(file.Path)); });
    } catch (...) {
      FFtp.OnWorkBegin = onBegin;
      throw;
    }
    FFtp.OnWorkBegin = onBegin;
  }

  // Deletes path where the server allows it; nothing of a failure here reaches the caller.
  // An order that was called off still deletes what it left. After a lost connection (or a
  // time-out, which ends it) the client logs in once more for this, so that no partial file
  // stays behind under an order's name or as a temporary one; that login may be called off.
  void Drop(const QString& path) {
    if (path.isEmpty()) return;
    if (!FFtp.Connected()) {
      if (FReconnectTried) return;
      FReconnectTried = true;
      try {
        FFtp.Reconnect();
      } catch (const EKestrinError&) {
        return;
      }
    }
    TCancelPause pause(FFtp);
    try {
      FFtp.Delete(Remote(path));
    } catch (const EKestrinError&) {
    }
  }

  // Holds the client's cancel flag back while it lives: for the steps that must be done once
  // begun.
  class TCancelPause {
   public:
    explicit TCancelPause(TFtpClient& ftp) : FFtp(ftp), FFlag(ftp.CancelFlag) {
      ftp.CancelFlag = nullptr;
    }
    ~TCancelPause() { FFtp.CancelFlag = FFlag; }
    TCancelPause(const TCancelPause&) = delete;
    TCancelPause& operator=(const TCancelPause&) = delete;

   private:
    TFtpClient& FFtp;
    const std::atomic<bool>* FFlag;
  };

 private:
  TFtpClient& FFtp;
  QString FHere;
  bool FReconnectTried = false;  // a lost connection is logged into again once, to clean up
};

}  // namespace

TOrderLayout StoreOrderFiles(TFtpClient& ftp, const TOrderStoreHooks& hooks) {
  QStringList used{hooks.FetchStamp()};
  TOrderLayout layout = hooks.Layout(used.front());
  TOrderStore store(ftp);
  store.Walk(layout);
  if (hooks.OnSending) hooks.OnSending();

  std::vector<QString> temps(layout.Files.size());
  // The order's first files under their final names so far (renamed into place, or stored
  // under them on a server that does not rename), taken away again when the order fails for
  // sure: a sheet and a thumbnail without their cart record would stay on the server as a
  // half order, and an order sent again would put a second set beside them. Left where the
  // cart record itself may have gone in: the order may be the server's.
  size_t placed = 0;
  bool orderMayBeIn = false;
  try {
    for (size_t i = 0; i < layout.Files.size(); ++i) {
      const TOrderFile& file = layout.Files[i];
      temps[i] = TempPathIn(FolderOf(file.Path));
      store.Put(file.Bytes, temps[i], file);
    }

    // From here on the FTP commands run to the end: a call-off in the middle would leave some
    // of the files under their final names and others not. (Waiting for a new stamp still
    // ends on a call-off: the files are all under their temporary names then.)
    if (ftp.CancelFlag && ftp.CancelFlag->load()) throw ENetCancelled();
    const TOrderStore::TCancelPause placing(ftp);
    // Whether the server renames at all.
    bool direct = false;
    // File i renamed into place. A connection lost on the way leaves it open whether the
    // server renamed it: logged in again, the names on the server tell, and a rename not done
    // is done then. An order the server took whole is not reported lost (to be sent again as
    // a second order), nor one left half in place.
    const auto place = [&](size_t i) {
      const TOrderFile& file = layout.Files[i];
      const auto rename = [&] {
        return Step(file.FailText,
                    [&] { return ftp.Rename(store.Remote(temps[i]), store.Remote(file.Path)); });
      };
      try {
        return rename();
      } catch (const ENetCancelled&) {
        throw;
      } catch (const EKestrinError&) {
        if (ftp.Connected()) throw;
        const std::exception_ptr lost = std::current_exception();
        try {
          ftp.Reconnect();
          const TRemoteFile there = ftp.Probe(store.Remote(file.Path));
          const TRemoteFile left = ftp.Probe(store.Remote(temps[i]));
          if (there == TRemoteFile::Present && left == TRemoteFile::Missing)
            return TRenameResult::Done;
          if (there == TRemoteFile::Missing && left == TRemoteFile::Present) return rename();
        } catch (const EKestrinError&) {
        }
        // The cart record is the last file: renamed, the order is the server's. Said to be
        // lost, it would be sent again as a second order.
        orderMayBeIn = i + 1 == layout.Files.size();
        if (orderMayBeIn)
          throw EKestrinError(QStringLiteral(
              "연결이 끊겨 주문이 서버에 들어갔는지 확인하지 못했습니다. 다시 주문하기 전에 "
              "장바구니에서 이 주문이 있는지 확인해 주세요"));
        std::rethrow_exception(lost);
      }
    };
    for (int round = 1;; ++round) {
      QString taken;
      for (const TOrderFile& file : layout.Files) {
        const TRemoteFile there =
            Step(file.FailText, [&] { return ftp.Probe(store.Remote(file.Path)); });
        if (there == TRemoteFile::Present) {
          taken = NameOf(file.Path);
          break;
        }
      }
      // Into place. A server that does not replace files refuses a name that another order
      // took since the check: the files placed so far go back under their temporary names and
      // the order takes new names.
      for (; taken.isEmpty() && !direct && placed < layout.Files.size(); ++placed) {
        const TOrderFile& file = layout.Files[placed];
        const TRenameResult result = place(placed);
        if (result == TRenameResult::Done) continue;
        if (result == TRenameResult::NotSupported) {
          direct = true;
          break;
        }
        const TFtpReply refusal = ftp.LastReply();
        if (Step(file.FailText, [&] { return ftp.Probe(store.Remote(file.Path)); }) !=
            TRemoteFile::Present) {
          const QString text = refusal.Text.trimmed();
          throw EKestrinError(file.FailText +
                              QStringLiteral(": FTP 서버가 파일 이름을 바꾸지 못했습니다 (%1)")
                                  .arg(text.isEmpty() ? QString::number(refusal.Code) : text));
        }
        taken = NameOf(file.Path);
        for (size_t j = placed; j-- > 0;) {
          const TOrderFile& back = layout.Files[j];
          if (Step(back.FailText, [&] {
                return ftp.Rename(store.Remote(back.Path), store.Remote(temps[j]));
              }) != TRenameResult::Done)
            throw EKestrinError(
                back.FailText +
                QStringLiteral(
                    ": 다른 주문과 이름이 겹쳐 되돌리려 했지만 FTP 서버가 거부했습니다"));
        }
        placed = 0;
        break;
      }
      if (taken.isEmpty()) break;
      // Another order has these names (the same user in the same second): the whole order
      // takes the names of a new stamp.
      QString next;
      for (int t = 0; t < kMaxStampTries && next.isEmpty() && round < kMaxStampTries; ++t) {
        if (t > 0 && hooks.Pause) hooks.Pause(1000);
        const QString stamp = hooks.FetchStamp();
        if (!used.contains(stamp)) next = stamp;
      }
      if (next.isEmpty())
        throw EKestrinError(
            QStringLiteral("주문 파일 이름 %1 을(를) 다른 주문이 이미 쓰고 있고, 서버에서 새 "
                           "이름을 받지 못했습니다. 잠시 후 다시 주문해 주세요")
                .arg(taken));
      used << next;
      TOrderLayout nextLayout = hooks.Layout(next);
      if (nextLayout.Folders != layout.Folders) store.Walk(nextLayout);
      for (size_t i = 0; i < nextLayout.Files.size(); ++i) {
        const TOrderFile& now = nextLayout.Files[i];
        const TOrderFile& was = layout.Files[i];
        if (now.Bytes == was.Bytes && FolderOf(now.Path) == FolderOf(was.Path)) continue;
        store.Drop(temps[i]);
        temps[i] = TempPathIn(FolderOf(now.Path));
        store.Put(now.Bytes, temps[i], now);
      }
      layout = std::move(nextLayout);
    }
    for (size_t i = 0; i < placed; ++i) temps[i].clear();

    // The server does not rename: the remaining files go under their final names directly,
    // after the same check that the names are free.
    for (size_t i = placed; direct && i < layout.Files.size(); ++i) {
      const TOrderFile& file = layout.Files[i];
      store.Drop(temps[i]);
      temps[i].clear();
      bool started = false;
      try {
        store.Put(file.Bytes, file.Path, file, &started);
      } catch (...) {
        // A part of the file under the order's name would pass for the order: deleted when
        // the transfer began, and when the connection was lost on the way (the server may
        // have made the file before its answer was lost; the name was free just before).
        if (started || !ftp.Connected()) store.Drop(file.Path);
        throw;
      }
      placed = i + 1;
    }
  } catch (...) {
    if (!orderMayBeIn)
      for (size_t i = 0; i < placed; ++i) store.Drop(layout.Files[i].Path);
    for (const QString& temp : temps) store.Drop(temp);
    throw;
  }
  return layout;
}

}  // namespace Kestrin
