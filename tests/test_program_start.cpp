// How the program starts outside the window: KestrinIndex's command line (its options answer
// without a window; an argument that starts with "-" is never a user ID), run as the real
// program; and where the saved-ID file goes for an installed program and for a build tree.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <tuple>

#include "TestSupport.h"
#include "common/uSettings.h"

using namespace Kestrin;

namespace {

struct TRun {
  int Exit = -1;
  QString Out, Err;
};

// The real program with a window system that does not exist and no display: had it got as
// far as the application object, Qt would abort ("could not find the Qt platform plugin")
// and the exit would not be a normal one.
TRun RunIndex(const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KESTRIN_INDEX_EXE), args);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "KestrinIndex did not end: " << args.join(' ').toStdString();
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProgramStartTest, HelpAndVersionAnswerOnStandardOutputWithoutAWindow) {
  for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
    SCOPED_TRACE(option.toStdString());
    // An option after a user ID still answers (and nobody is logged in).
    for (const QStringList& args :
         {QStringList{option}, QStringList{QStringLiteral("demo"), option}}) {
      const TRun run = RunIndex(args);
      EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
      EXPECT_TRUE(
          run.Out.startsWith(QStringLiteral("사용법: KestrinIndex [선택 사항] [사용자ID]\n")))
          << run.Out.toStdString();
      EXPECT_TRUE(run.Out.contains(QStringLiteral("--version")));
      EXPECT_TRUE(run.Out.contains(QStringLiteral("~/.config/kestrin/Kestrin.cfg")));
      EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
    }
  }
  const TRun version = RunIndex({QStringLiteral("--version")});
  EXPECT_EQ(version.Exit, 0);
  EXPECT_EQ(version.Out, QStringLiteral("KestrinIndex " KESTRIN_VERSION "\n"));
  EXPECT_TRUE(version.Err.isEmpty()) << version.Err.toStdString();
}

TEST(ProgramStartTest, AnArgumentStartingWithADashIsNeverTheUserId) {
  struct TCase {
    QStringList Args;
    QString Says;  // the Korean line on standard error
  };
  const TCase cases[] = {
      {{QStringLiteral("--hepl")}, QStringLiteral("알 수 없는 옵션입니다: --hepl")},
      {{QStringLiteral("-x")}, QStringLiteral("알 수 없는 옵션입니다: -x")},
      {{QStringLiteral("-")}, QStringLiteral("알 수 없는 옵션입니다: -")},
      {{QStringLiteral("--")}, QStringLiteral("알 수 없는 옵션입니다: --")},
      {{QStringLiteral("--user=demo")}, QStringLiteral("알 수 없는 옵션입니다: --user=demo")},
      {{QStringLiteral("demo"), QStringLiteral("-guest")},
       QStringLiteral("알 수 없는 옵션입니다: -guest")},
      // Qt's own options are known, but a flag takes no value and an option needs one.
      {{QStringLiteral("-reverse=1")}, QStringLiteral("알 수 없는 옵션입니다: -reverse=1")},
      {{QStringLiteral("demo"), QStringLiteral("-platform")},
       QStringLiteral("-platform 뒤에 값이 없습니다")},
      {{QStringLiteral("--platform="), QStringLiteral("demo")},
       QStringLiteral("--platform= 뒤에 값이 없습니다")},
      {{QStringLiteral("-display"), QString(), QStringLiteral("demo")},
       QStringLiteral("-display 뒤에 값이 없습니다")},
      {{QStringLiteral("demo"), QStringLiteral("guest")},
       QStringLiteral("사용자 ID 는 하나만 줄 수 있습니다: demo, guest")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun run = RunIndex(c.Args);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    EXPECT_EQ(run.Err, QStringLiteral("KestrinIndex: %1\n사용법은 KestrinIndex --help 로 볼 수 "
                                      "있습니다.\n")
                           .arg(c.Says));
  }
}

// Without any display and without a platform asked for, the program says so in Korean and
// ends with 1, instead of Qt's abort with its English advice to reinstall. An option whose
// name only begins like "-platform" asks for no platform. An X display named with -display
// goes to Qt, which tries it.
TEST(ProgramStartTest, WithoutADisplayItSaysSoAndEnds) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  const auto run = [&env](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRIN_INDEX_EXE), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return std::tuple{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromUtf8(p.readAllStandardError())};
  };
  for (const QStringList& args :
       {QStringList{QStringLiteral("demo")},
        QStringList{QStringLiteral("-platformtheme"), QStringLiteral("gtk3"),
                    QStringLiteral("demo")},
        QStringList{QStringLiteral("--platformpluginpath=/nowhere"), QStringLiteral("demo")}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const auto [exit, err] = run(args);
    EXPECT_EQ(exit, 1);
    EXPECT_TRUE(err.startsWith(QStringLiteral("KestrinIndex: 화면(X11 이나 Wayland)이 없어")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("kestrin-sheet"))) << err.toStdString();
  }
  for (const QStringList& args :
       {QStringList{QStringLiteral("-display"), QStringLiteral(":97"), QStringLiteral("demo")},
        QStringList{QStringLiteral("--display=:97"), QStringLiteral("demo")}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    // A display that cannot be reached: said in Korean, ended with 1, not Qt's abort.
    const auto [exit, err] = run(args);
    EXPECT_EQ(exit, 1);
    EXPECT_FALSE(err.contains(QStringLiteral("화면(X11 이나 Wayland)이 없어")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral(":97"))) << err.toStdString();
    EXPECT_TRUE(
        err.contains(QStringLiteral("KestrinIndex: 화면(X11 이나 Wayland)에 연결할 수 없어")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Reinstalling"))) << err.toStdString();
  }
}

// Qt's own options still reach Qt: "-platform offscreen" starts the window without a display,
// whose first activation asks the shop's web server for the banner page.
namespace {

// The environment of a window started offscreen in a fresh home, its banner from web.
QProcessEnvironment WindowEnvironment(const KestrinTest::TServerProcess& web,
                                      const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("KESTRIN_WEB_SERVER"), web.HostPort());
  // Under the address sanitizer a window that ends by itself would end with the sanitizer's
  // status for what the browser engine inside does as it closes: it deletes one of its objects
  // through a pointer of a smaller type (as the window tests note), and it leaves a few KB of
  // its own allocated (none of this program's). These tests are about how the window ends.
  const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                 QStringLiteral("new_delete_type_mismatch=0:detect_leaks=0"));
  return env;
}

// Waits until p has ended and expects a normal exit with code (ending it, and failing, where it
// does not end within a minute).
void ExpectEndedWith(QProcess& p, int code) {
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished(10000);
    ADD_FAILURE() << "the window did not end";
  }
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAll().toStdString();
  EXPECT_EQ(p.exitCode(), code);
}

// Waits until the running window has asked web for its banner (more than served times): the
// window is up, with its browser engine. False when the program ended first.
bool WaitForBanner(QProcess& p, KestrinTest::TServerProcess& web, qsizetype served) {
  for (int i = 0; i < 1200 && p.state() == QProcess::Running; ++i) {
    QTest::qWait(100);  // the event loop reads the server's log
    if (web.Log().count(QStringLiteral("GET /clients/index_top.html")) > served) return true;
  }
  return false;
}

}  // namespace

TEST(ProgramStartTest, QtOptionsGoToQtAndTheWindowComesUp) {
  KestrinTest::TServerProcess web;
  ASSERT_TRUE(web.Start(KestrinTest::SupportFile(QStringLiteral("http_test_server.py"))));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QProcessEnvironment env = WindowEnvironment(web, home);
  // The option as two arguments, and with its value after "=" (which Qt itself passes over).
  for (const QStringList& platform :
       {QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")},
        QStringList{QStringLiteral("--platform=offscreen")}}) {
    SCOPED_TRACE(platform.join(' ').toStdString());
    const qsizetype served = web.Log().count(QStringLiteral("GET /clients/index_top.html"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KESTRIN_INDEX_EXE), platform + QStringList{QStringLiteral("ci-user")});
    ASSERT_TRUE(p.waitForStarted(10000));
    const bool asked = WaitForBanner(p, web, served);
    const bool running = p.state() == QProcess::Running;
    p.kill();
    p.waitForFinished(10000);
    EXPECT_TRUE(asked) << p.readAll().toStdString();
    EXPECT_TRUE(running) << p.readAll().toStdString();
  }
}

// A logout or shutdown (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C (SIGINT) end the
// running window, its browser engine up, as a normal exit with 128 + the signal's number.
TEST(ProgramStartTest, EndSignalsEndTheWindowInGoodOrder) {
  KestrinTest::TServerProcess web;
  ASSERT_TRUE(web.Start(KestrinTest::SupportFile(QStringLiteral("http_test_server.py"))));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    const qsizetype served = web.Log().count(QStringLiteral("GET /clients/index_top.html"));
    QProcess p;
    p.setProcessEnvironment(WindowEnvironment(web, home));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KESTRIN_INDEX_EXE),
            {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("ci-user")});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(WaitForBanner(p, web, served)) << p.readAll().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), signal), 0);
    ExpectEndedWith(p, 128 + signal);
  }

  // Started to ignore the terminal's end and Ctrl+C (nohup, a script's background job), it
  // goes on through them, and SIGTERM still ends it.
  const qsizetype served = web.Log().count(QStringLiteral("GET /clients/index_top.html"));
  QProcess p;
  p.setProcessEnvironment(WindowEnvironment(web, home));
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setChildProcessModifier([] {
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
  });
  p.start(QStringLiteral(KESTRIN_INDEX_EXE),
          {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("ci-user")});
  ASSERT_TRUE(p.waitForStarted(10000));
  ASSERT_TRUE(WaitForBanner(p, web, served)) << p.readAll().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGHUP), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGINT), 0);
  // Taken in turn: had either been, the window would have ended with its code (or at once on
  // the second signal), not with SIGTERM's.
  ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
  ExpectEndedWith(p, 128 + SIGTERM);
}

// The saved-ID file of an installed program goes to the user's configuration folder whoever
// runs it, root included (for whom /usr/bin is writable); beside the executable only for a
// build tree or a copy of the program elsewhere.
TEST(ProgramStartTest, SavedIdFileOfAnInstalledProgramIsNeverBesideTheExecutable) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  const QString xdg = dir.filePath(QStringLiteral("xdg"));
  qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
  const QString userCfg = xdg + QStringLiteral("/kestrin/Kestrin.cfg");
  const QString cfg = QStringLiteral("Kestrin.cfg");

  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("copy/usr/bin")));
  const QString copy = dir.filePath(QStringLiteral("copy/usr/bin"));  // not under /usr
  const QString toUsrBin = dir.filePath(QStringLiteral("to-usr-bin"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin"), toUsrBin));

  struct TCase {
    QString AppDir;
    bool Installed;
    QString Expected;
  };
  const TCase cases[] = {
      {QStringLiteral("/usr/bin"), true, userCfg},
      {QStringLiteral("/usr/bin/"), true, userCfg},
      {QStringLiteral("/usr/local/bin/"), true, userCfg},
      {QStringLiteral("/usr/lib/../bin/"), true, userCfg},
      {toUsrBin + QStringLiteral("/"), true, userCfg},
      {copy + QStringLiteral("/"), false, copy + QStringLiteral("/Kestrin.cfg")},
      {dir.path(), false, dir.filePath(cfg)},
      {QStringLiteral("/usrlocal/bin/"), false, userCfg},  // no such folder: not writable
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.AppDir.toStdString());
    EXPECT_EQ(IsInstalledProgramDir(c.AppDir), c.Installed);
    EXPECT_EQ(SettingsFilePath(cfg, c.AppDir), c.Expected);
  }

  // Without HOME (a service, "env -i"): the user's own home folder, never "/".
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  qunsetenv("XDG_CONFIG_HOME");
  const QByteArray oldHome = qgetenv("HOME");
  qunsetenv("HOME");
  EXPECT_EQ(SettingsFilePath(cfg, QStringLiteral("/usr/bin")),
            QString::fromLocal8Bit(user->pw_dir) + QStringLiteral("/.config/kestrin/Kestrin.cfg"));
  qputenv("HOME", oldHome);

  if (oldXdg.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldXdg);
}

}  // namespace
