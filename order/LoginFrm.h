// The member login dialog: a member ID and password checked by the shop's web server, or a
// guest order. The last member ID is kept in Kestrin.cfg next to the executable, or in the
// user's configuration folder when the executable's folder cannot be written. The login request
// runs as a job on a worker thread: the dialog stays painted, clicks and keys given meanwhile are
// dropped, and Esc calls the request off.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>

#include "net/uHttpClient.h"
#include "ui/uBusyInput.h"
#include "ui/uJob.h"

class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Kestrin {

// Name of the saved-ID file.
extern const QString CfgFileName;

class TfrmLogin : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmLogin(QWidget* owner);
  ~TfrmLogin() override;

  // Components.
  QFrame* sPanel1 = nullptr;
  QLabel* sLabel1 = nullptr;
  QLabel* sLabel2 = nullptr;
  QLineEdit* edtID = nullptr;
  QLineEdit* edtPW = nullptr;
  QCheckBox* cbSave = nullptr;
  QPushButton* btnLogin = nullptr;
  QPushButton* btnGuest = nullptr;
  // Used by the login's worker thread while a request runs, and by nobody else then.
  THttpClient httpLogin;

  QString FAppDir;   // folder of the executable, ending in "/"
  QString FCfgFile;  // SettingsFilePath(CfgFileName, FAppDir); tests may point it elsewhere
  QString FUserID;   // trimmed member ID after a login, "guest" after the guest button

  // Sends the login request and waits for its answer; true when the answer body is exactly
  // "OK". Throws ENetCancelled when cancel is raised meanwhile. btnLoginClick runs it as a job.
  bool CheckLogin(const QString& id, const QString& password,
                  const std::atomic<bool>* cancel = nullptr);
  // The saved member ID, or empty when there is no file or no "UserID" entry.
  QString LoadSavedID();
  // Writes "UserID=" + id into the saved-ID file, keeping its other lines.
  void SaveID(const QString& id);

  // True while the login request runs.
  bool Busy() const { return FLoginJob.Running(); }

  // Closing through the title bar, like Esc, ends the dialog with mrCancel (a login request
  // under way is called off).
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lays the controls out; their sizes at the program's font are the least.
  void PlaceControls();
  void FormCreate();
  void FormShow();
  // True for the dialog's own controls.
  bool IsWithinDialog(const QObject* object) const;
  bool FormKeyDown(QObject* sender, QKeyEvent* key);
  bool edtIDKeyDown(QKeyEvent* key);
  bool edtPWKeyDown(QKeyEvent* key);
  void btnLoginClick();
  void btnGuestClick();
  struct TLoginOutcome;
  // On the GUI thread once the login request has ended.
  void LoginFinished(const QString& id, const TLoginOutcome& outcome);
  // Input while the login request runs: Esc calls it off, the rest is dropped. True when the
  // event is taken.
  bool InputDuringLogin(QEvent* event);

  bool FShown = false;
  // Keys and buttons whose press was dropped during the request: their release goes too.
  TDroppedInput FDroppedInput;
  // The login request; last, so that it is called off and awaited before the client goes.
  TJob FLoginJob;
};

}  // namespace Kestrin
