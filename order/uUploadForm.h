// The order upload dialog: asks for the number of prints, stores the sheet JPEG, its 96 x 96
// thumbnail and the cart record on the shop's FTP server and opens the cart page in the browser.
// The order runs as a job on a worker thread: the dialog stays modal and painted, shows the
// job's messages, gauge and speed as they come, and "취소" or Esc calls the order off.
#pragma once

#include <QAbstractSpinBox>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QString>
#include <memory>

#include "net/uFtpClient.h"
#include "ui/uJob.h"

class QFrame;
class QLabel;
class QPushButton;

namespace Kestrin {

class TBitmap32;
class THttpClient;

// Spin edit for a whole number without limits. Only digits can be typed (a leading minus is
// accepted so that stepped-down values stay editable); the arrows, the arrow keys and the
// wheel step by 1. The text stays as typed ("007" stays "007").
class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* parent = nullptr);
  QString Text() const;
  void SetText(const QString& text);
  // The text read as a whole number; empty, not a number or out of range counts as 0.
  int Value() const;
  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  StepEnabled stepEnabled() const override;
};

// Progress bar that shows progress * 100 / maximum (fraction cut off) followed by a suffix;
// with a maximum of 0 it shows 0.
class TGauge : public QProgressBar {
  Q_OBJECT
 public:
  explicit TGauge(QWidget* parent = nullptr);
  void SetMaxValue(qint64 max);
  void SetProgress(qint64 progress);  // kept within 0 ... maximum
  qint64 MaxValue() const { return FMaxValue; }
  qint64 Progress() const { return FProgress; }
  int Percent() const;
  QString Suffix = QStringLiteral("%");
  QString text() const override;

 private:
  void Update();
  qint64 FMaxValue = 0;
  qint64 FProgress = 0;
};

class TUploadForm : public QDialog {
  Q_OBJECT
 public:
  explicit TUploadForm(QWidget* owner = nullptr);
  ~TUploadForm() override;

  // Components.
  QFrame* sPanel1 = nullptr;
  QLabel* lblMessage = nullptr;
  TSpinEdit* txtQty = nullptr;
  QLabel* lblSpeed = nullptr;
  TGauge* FileGauge = nullptr;
  QPushButton* btnStart = nullptr;
  // What is ordered, above the quantity: a small picture of the sheet, the photo type and
  // the photo's file name; and "취소" while nothing is being sent.
  QLabel* imgSheet = nullptr;
  QLabel* lblOrderType = nullptr;
  QLabel* lblPhotoName = nullptr;
  QPushButton* btnCancel = nullptr;
  // Used by the order's worker thread while the order runs, and by nobody else then. The FTP
  // client's work events run on that thread; the dialog's own ones hand the progress to the
  // GUI thread.
  std::unique_ptr<TFtpClient> FtpClient;
  std::unique_ptr<THttpClient> HttpClient;

  // Moment at which the current FTP data transfer began.
  QDateTime FStartTime;
  // Set by the caller before the dialog is shown.
  QString FUserID;                    // user ID of the order ("guest" for a guest order)
  const TBitmap32* FSheet = nullptr;  // the rendered print sheet, borrowed from the caller
  QString FCartFormat;                // cart record template: "6" or "7"
  QString FItemName;                  // item word of the sheet file name
  QString FHttpApp;                   // httpapp value of the cart page
  QString FOrderTitle;                // what is ordered, as shown ("여권 ( 3.5cm x 4.5cm )")
  QString FPhotoName;                 // the photo's file name, as shown

  // Handlers. btnStartClick starts the order's job and returns; the dialog ends when the job
  // has ended. The work handlers run on the GUI thread.
  void btnStartClick();
  void FtpClientWorkBegin(TWorkMode mode, qint64 workCountMax);
  void FtpClientWork(TWorkMode mode, qint64 workCount);

  // The cart page address of the order (empty until the order has been sent).
  const QString& CartUrl() const { return FCartUrl; }
  // The name of the sheet's file on the server (empty until it has been built).
  const QString& SheetFileName() const { return FSheetName; }

  // Opens url in the browser (KESTRIN_BROWSER, else Chrome/Chromium, else the desktop's
  // default) and watches it for up to two seconds: returns what to tell the user when it
  // cannot be started or exits at once with an error (the text holds the address), else
  // empty. It blocks meanwhile: call it on a worker thread.
  static QString StartBrowser(const QString& url);
  // True once the cart record is stored: the order has really been sent.
  bool OrderSent() const { return FOrderSent; }
  // True from a press of Start until the order's job has ended.
  bool Busy() const { return FBusy; }

  // Esc and "취소": while the order runs they call it off (what it stored goes again, and the
  // dialog ends with Cancel once the job has ended; after the files are in place the order
  // ends as sent); otherwise they end the dialog with Cancel.
  void reject() override;

  // Why a user ID cannot name the order's folders and files (empty when it can).
  static QString UserIDProblem(const QString& userID);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Fills in what is ordered and hands the keyboard to the quantity, its text selected, so
  // that typing a number replaces it.
  void showEvent(QShowEvent* event) override;

 private:
  // Lays the controls out; their sizes at the program's font are the least.
  void PlaceControls();
  struct TOrderOutcome;
  // On the worker: connects, sends the order and starts the browser; the outcome says how
  // it went.
  void RunOrder(const QString& qty, TOrderOutcome& outcome);
  // On the worker: sends the order over the connected FTP client.
  void SendOrder(const QString& qty, TOrderOutcome& outcome);
  // On the GUI thread once the job has ended: the message of the outcome, then the result.
  void OrderFinished(const TOrderOutcome& outcome);
  // The order's two JPEG files: the sheet, and its 96 x 96 thumbnail (the sheet fitted in,
  // white around it).
  QByteArray SheetJpeg() const;
  QByteArray ThumbnailJpeg() const;
  QString FetchServerStamp();
  void SetMessage(const QString& text);
  // From the worker: shows text in lblMessage.
  void PostMessage(const QString& text);

  bool FBusy = false;
  bool FOrderSent = false;
  QString FCartUrl;
  QString FSheetName;
  // The worker's side of the progress: when it last handed a work event to the GUI thread,
  // and the size of the transfer under way. Used on the worker only.
  QElapsedTimer FWorkPosted;
  qint64 FWorkMax = 0;
  // The order's job; last, so that it is called off and awaited before anything it uses goes.
  TJob FJob;
};

}  // namespace Kestrin
