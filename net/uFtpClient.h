// A small blocking FTP client for the order uploads: one control connection, active data
// connections (PORT) with a fallback to passive ones (EPSV, then PASV), binary type. Every call
// blocks until the server has answered, so the client is used on a worker thread (the order's
// job), never on the GUI thread; it reports through the work events and stops when its cancel
// flag is raised. A peer that makes no progress for NetworkTimeoutSeconds() ends the connection
// with an error instead of hanging, and so does a call that takes longer than the overall limit
// (NetworkTotalTimeoutSeconds(); a store gets one second more for every 16 KB of its file),
// however steadily it trickles.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "common/uErrors.h"
#include "net/uNetCancelled.h"

class QIODevice;
class QTcpServer;
class QTcpSocket;

namespace Kestrin {

enum class TWorkMode { wmRead, wmWrite };

// No data connection can be made: the server refused the active one (PORT or EPRT) and the
// passive ones (EPSV and PASV). No listing and no store can work, whatever step asked for it.
class EFtpDataConnectionRefused : public EKestrinError {
 public:
  using EKestrinError::EKestrinError;
};

// One answer of the server: the three-digit code and the text of all its lines without the
// code (lines joined with "\n").
struct TFtpReply {
  int Code = 0;
  QString Text;
};

// What the server says about a name (SIZE): a file of that size, nothing of that name, or the
// server cannot tell (it does not know SIZE).
enum class TRemoteFile { Present, Missing, Unknown };

// Outcome of a rename: done, the server will not rename at all (RNFR refused), or it refused
// the new name (RNTO refused; LastReply() holds its answer).
enum class TRenameResult { Done, NotSupported, TargetRefused };

class TFtpClient {
 public:
  // Host, port, user and password start from the program's settings (FtpServer(),
  // FtpUser(), FtpPassword()) and may be changed before Connect().
  TFtpClient();
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  QString Host;
  quint16 Port = 21;
  QString Username;
  QString Password;
  // Data connections start passive instead of active. Set by the client itself when an active
  // data connection could not be made, for the rest of the client's life.
  bool Passive = false;
  // Raised by another thread to call the work off: a store in progress ends its data
  // connection and reads the server's answer, so that the control connection stays usable
  // (the caller may delete what was stored) and ENetCancelled is thrown; a command is not sent
  // any more; an answer the client waits for is awaited for a moment more, and a server that
  // stays silent is left with the connection closed.
  const std::atomic<bool>* CancelFlag = nullptr;

  // Fired for every data transfer: OnWorkBegin once with the bytes expected (the stream's
  // size for a store, 0 for a listing), then OnWork after every block with the running total.
  // They run on the thread that called the transfer.
  std::function<void(TWorkMode mode, qint64 countMax)> OnWorkBegin;
  std::function<void(TWorkMode mode, qint64 count)> OnWork;

  // Connects, reads the greeting (220) and logs in: USER (230, or 331 then PASS), TYPE I,
  // SYST. Throws EKestrinError on any failure, with the connection closed again.
  void Connect();
  // True while the control connection is open.
  bool Connected() const;
  // Closes the control connection without sending QUIT.
  void Disconnect();

  void ChangeDir(const QString& dir);  // CWD
  // CWD that reports a refusal instead of raising it (lost connections and time-outs still
  // raise). The server's answer is in LastReply().
  bool TryChangeDir(const QString& dir);
  // PWD: the server's current folder, as the server names it.
  QString CurrentDir();
  void MakeDir(const QString& dir);  // MKD
  // LIST of the current folder over an active data connection: the entry names (files and
  // folders), parsed from Unix-style or MS-DOS-style lines. Lines that cannot be parsed are
  // left out.
  QStringList List();
  // The raw lines of the last List().
  const QStringList& ListLines() const { return FListLines; }
  // STOR of the stream's bytes, from its start, under name. Returns only when the whole file
  // arrived: every byte acknowledged by the peer, the data connection closed cleanly, the
  // server's 226, and the server's SIZE of the file equal to the bytes sent (where the server
  // knows SIZE). The work events count the bytes the peer has acknowledged.
  // label names the file in error messages (name when empty).
  void Put(QIODevice& stream, const QString& name, const QString& label = QString());
  // SIZE of name: whether the server holds a file of that name, and its size in *size.
  TRemoteFile Probe(const QString& name, qint64* size = nullptr);
  // RNFR from, RNTO to.
  TRenameResult Rename(const QString& from, const QString& to);
  // DELE; false when the server refused (its answer is in LastReply()).
  bool Delete(const QString& name);
  // Logs in again after the control connection was given up or lost, and returns to the
  // folder the client stood in (when it knows it).
  void Reconnect();

  // What the server said to SYST (empty when it refused).
  const QString& SystemDesc() const { return FSystemDesc; }
  // The last reply the server sent.
  const TFtpReply& LastReply() const { return FLastReply; }

  // One line of a LIST answer -> the entry's name; false for lines that name no entry
  // ("total 12", blank lines, lines in an unknown style).
  static bool ParseListLine(const QString& line, QString& name);

 private:
  void CheckConnected() const;
  bool CancelRaised() const { return CancelFlag && CancelFlag->load(); }
  // For waits on a server that may never answer: once the cancel flag has been raised for a
  // moment, throws ENetCancelled with the connection closed.
  void CheckCancelWaiting();
  // Throws when a call that began at clock has run past the overall limit.
  void CheckOverall(const QElapsedTimer& clock, qint64 limitMs, const QString& what);
  // Ends a store that was called off and throws ENetCancelled.
  [[noreturn]] void AbandonStore();
  static void CheckArgument(const QString& arg);
  void SendCommand(const QString& verb, const QString& arg = QString());
  TFtpReply ReadReply();
  // Sends a command and reads its reply; throws unless the code is one of expected.
  TFtpReply Command(const QString& verb, const QString& arg, std::initializer_list<int> expected);
  [[noreturn]] void FailRefused(const TFtpReply& reply);
  [[noreturn]] void FailTimeout(const QString& what);
  [[noreturn]] void FailLost(const QString& what);
  QByteArray ReadLine();
  // Waits up to ms for a complete line on the control connection (or, with listener, for the
  // server's data connection to arrive there). False when neither came.
  bool WaitForLineOrData(qint64 ms, bool withListener);
  enum class TActiveResult { Started, Refused, NoConnection };
  // PORT or EPRT, the transfer command and the server's connection to us.
  TActiveResult StartActive(const QString& verb, const QString& arg, TFtpReply& refusal);
  // EPSV (else PASV), a connection to the server and the transfer command.
  void StartPassive(const QString& verb, const QString& arg, const TFtpReply& activeRefusal);
  // The server's active connection; false when one came from another address (refused).
  bool WaitForDataConnection();
  void CloseData();
  // Runs a transfer command (LIST/STOR) up to the open data connection.
  void StartTransfer(const QString& verb, const QString& arg);
  TFtpReply FinishTransfer();
  void CheckStoredSize(const QString& name, const QString& label, qint64 sent);
  // The server's size of name after a store that ended early, for the message ("" unknown).
  QString ConfirmedSize(const QString& name);
  void NoteChangedDir(const QString& dir);

  std::unique_ptr<QTcpSocket> FControl;
  std::unique_ptr<QTcpServer> FListener;
  std::unique_ptr<QTcpSocket> FData;
  TFtpReply FLastReply;
  QString FSystemDesc;
  QStringList FListLines;
  // EPSV refused once: straight to PASV afterwards.
  bool FNoEpsv = false;
  // The folder the client stands in as far as it knows: empty until a CWD to an absolute
  // path or a PWD told it, and after a relative CWD from an unknown folder.
  QString FWorkDir;
  bool FMovedFromHome = false;
  // Started when a reply begins to be read: the whole reply must come within the overall
  // limit.
  QElapsedTimer FReplyClock;
  // Started when a wait first saw the cancel flag raised.
  QElapsedTimer FCancelNoticed;
};

}  // namespace Kestrin
