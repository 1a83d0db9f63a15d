// KestrinIndex: the program's entry. Reads the command line (its own options answer without
// a window), sets up the application and its look, shows the main window and runs the event
// loop until the window closes.
#include <unistd.h>
#include <QApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/uEndSignals.h"
#include "app/uLook.h"
#include "app/uMain.h"
#include "gfx/uPhotoLoader.h"

namespace {

constexpr int kExitBadArguments = 2;

// Qt's own command-line options (application, GUI and X11 platform): they go to the
// application object, which takes them out of the argument list. The first list takes a
// value, as the next argument or after "=".
constexpr const char* kQtOptionsWithValue[] = {
    "platform",     "platformpluginpath", "platformtheme", "plugin",      "qwindowgeometry",
    "geometry",     "qwindowtitle",       "title",         "qwindowicon", "icon",
    "style",        "stylesheet",         "display",       "name",        "session",
    "qmljsdebugger"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

enum class TStartAction { Run, Help, Version, Error };

struct TStartArguments {
  TStartAction Action = TStartAction::Run;
  std::string Error;                // Korean, for TStartAction::Error
  std::vector<std::string> QtArgs;  // Qt's own options with their values, in order
  bool PlatformGiven = false;       // "-platform" among them
  bool DisplayGiven = false;        // "-display" among them (an X display)
  bool HasUserID = false;
  std::string UserID;  // the one argument that is no option (may be empty: login dialog)
};

// Reads the arguments after the program's name. An argument that starts with "-" is an
// option, never the user ID: the program's own, Qt's, or an error.
TStartArguments ParseStartArguments(int argc, char* argv[]) {
  TStartArguments r;
  const auto fail = [&r](std::string text) {
    r.Action = TStartAction::Error;
    r.Error = std::move(text);
    return r;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "-help") {
      r.Action = TStartAction::Help;
      return r;
    }
    if (arg == "--version" || arg == "-version" || arg == "-v") {
      r.Action = TStartAction::Version;
      return r;
    }
    if (arg.empty() || arg[0] != '-') {
      if (r.HasUserID)
        return fail("사용자 ID 는 하나만 줄 수 있습니다: " + r.UserID + ", " + std::string(arg));
      r.HasUserID = true;
      r.UserID = arg;
      continue;
    }
    // Qt reads its options with one dash or two.
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string_view::npos;
    if (inlineValue) name = name.substr(0, eq);
    bool known = false;
    for (const char* q : kQtOptionsWithValue) {
      if (name != q) continue;
      known = true;
      r.PlatformGiven = r.PlatformGiven || name == "platform";
      r.DisplayGiven = r.DisplayGiven || name == "display";
      // Qt reads most of these only as two arguments: "-platform=xcb" would be passed over
      // without a word. The value after "=" goes on as an argument of its own.
      // An empty value names no platform or display: Qt would abort on it.
      if (inlineValue) {
        const std::string_view value = arg.substr(arg.find('=') + 1);
        if (value.empty()) return fail(std::string(arg) + " 뒤에 값이 없습니다");
        r.QtArgs.emplace_back(arg.substr(0, arg.find('=')));
        r.QtArgs.emplace_back(value);
        continue;
      }
      if (i + 1 >= argc || argv[i + 1][0] == '\0')
        return fail(std::string(arg) + " 뒤에 값이 없습니다");
      r.QtArgs.emplace_back(arg);
      r.QtArgs.emplace_back(argv[++i]);
    }
    for (const char* q : kQtFlags) {
      if (name != q || inlineValue) continue;
      known = true;
      r.QtArgs.emplace_back(arg);
    }
    if (!known) return fail("알 수 없는 옵션입니다: " + std::string(arg));
  }
  return r;
}

const char kHelpText[] =
    "사용법: KestrinIndex [선택 사항] [사용자ID]\n"
    "\n"
    "Kestrin 증명사진: 사진으로 증명사진 인화 시트(5 x 7 인치)를 만들어 사진관에\n"
    "주문하거나 JPEG, PNG, PDF 로 저장합니다. 창을 띄우므로 화면(X11 이나\n"
    "Wayland)이 있어야 합니다. 창 없이 시트만 만들려면 kestrin-sheet 를 씁니다.\n"
    "\n"
    "사용자ID 를 주면 로그인 창 없이 그 ID 로 주문합니다(guest 는 비회원\n"
    "주문). 없으면 시작할 때 로그인 창이 뜹니다. \"-\" 로 시작하는 인수는 사용자\n"
    "ID 가 아니라 선택 사항입니다.\n"
    "\n"
    "선택 사항:\n"
    "  -h, --help          이 도움말을 보이고 끝냅니다\n"
    "      --version       버전을 보이고 끝냅니다\n"
    "  -platform 이름      화면 플랫폼(xcb, wayland). Qt 의 다른 표준 선택\n"
    "                      사항(-style, -display, -reverse 등)도 받습니다\n"
    "\n"
    "환경 변수:\n"
    "  KESTRIN_WEB_SERVER     사진관 웹 서버, 호스트[:포트]\n"
    "  KESTRIN_FTP_SERVER     사진관 FTP 서버, 호스트[:포트]\n"
    "  KESTRIN_FTP_PASSWORD   FTP 계정의 암호\n"
    "  KESTRIN_BROWSER        장바구니 쪽을 여는 프로그램\n"
    "  KESTRIN_NET_TIMEOUT    응답 없이 기다리는 초(기본 30)\n"
    "  KESTRIN_CASCADE_DIR    얼굴 찾기 파일(opencv-data)의 폴더\n"
    "  KESTRIN_LANDMARK_MODEL 얼굴 특징점 모델 파일(libdlib-data)\n"
    "\n"
    "파일:\n"
    "  ~/.config/kestrin/Kestrin.cfg\n"
    "      저장한 회원 ID. XDG_CONFIG_HOME 이 있으면 그 아래 kestrin/ 에\n"
    "      둡니다. /usr 아래에 설치된 프로그램은 늘 여기에 씁니다. 빌드 폴더나\n"
    "      따로 복사해 둔 프로그램은 쓸 수 있으면 실행 파일 옆에 둡니다.\n"
    "\n"
    "종료 상태: 0 창을 닫고 끝남, 1 화면이 없음, 2 잘못된 인수,\n"
    "  128+신호 번호: 로그아웃이나 Ctrl+C 같은 신호로 끝남(보내던 주문은 먼저\n"
    "  취소합니다).\n";

// While the application object is made: Qt ends the program when the display it was given
// cannot be reached (a DISPLAY left over inside tmux, an SSH connection that went away),
// with its English advice to reinstall and a core dump. The program says what is wrong in
// Korean and ends with 1 instead; every other message goes where it went.
QtMessageHandler QtMessages = nullptr;

void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(
        "KestrinIndex: 화면(X11 이나 Wayland)에 연결할 수 없어 창을 띄울 수 없습니다. 화면이 "
        "있는 데스크톱에서 실행하거나, 창 없이 시트만 만들려면 kestrin-sheet 를 쓰세요.\n",
        stderr);
    std::fflush(stderr);
    _exit(1);
  }
  if (QtMessages) QtMessages(type, context, text);
}

}  // namespace

int main(int argc, char* argv[]) {
  const TStartArguments start = ParseStartArguments(argc, argv);
  switch (start.Action) {
    case TStartAction::Help:
      std::fputs(kHelpText, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case TStartAction::Version:
      std::fputs("KestrinIndex " KESTRIN_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case TStartAction::Error:
      std::fprintf(stderr, "KestrinIndex: %s\n사용법은 KestrinIndex --help 로 볼 수 있습니다.\n",
                   start.Error.c_str());
      return kExitBadArguments;
    case TStartAction::Run:
      break;
  }
  // The application sees the user ID first, then Qt's options, which it takes out: so the
  // first argument that remains is the user ID (or empty, which asks for the login), whatever
  // option Qt leaves standing.
  std::vector<std::string> appArgs{argv[0]};
  if (start.HasUserID || !start.QtArgs.empty()) appArgs.push_back(start.UserID);
  appArgs.insert(appArgs.end(), start.QtArgs.begin(), start.QtArgs.end());
  std::vector<char*> appArgv;
  for (std::string& a : appArgs) appArgv.push_back(a.data());
  appArgv.push_back(nullptr);
  int appArgc = static_cast<int>(appArgs.size());

  // The banner's browser engine refuses to start its sandbox as root.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The banner's browser engine shares OpenGL contexts with the widgets; this must be said
  // before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Keep the terminal quiet: the banner's browser engine reports its inner workings (GPU set
  // up, page console messages) at length. Of the engine's own log only fatal errors are let
  // through (unless the user sets the engine's flags), and Qt's warnings stay.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
  // The window system: Qt picks Wayland by itself only in a session that says it is one
  // (XDG_SESSION_TYPE). A Wayland display without an X display is one as well: there Qt
  // would try X11 alone and abort. The user's own choice (QT_QPA_PLATFORM, -platform, an X
  // display named with -display) stays.
  const bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || start.PlatformGiven;
  const bool xDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || start.DisplayGiven;
  if (!platformGiven && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !xDisplay)
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
  // Without any display (a terminal over SSH, a service) Qt would abort with its own English
  // advice to reinstall: the program says what is missing and where to turn instead.
  if (!platformGiven && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !xDisplay) {
    std::fputs(
        "KestrinIndex: 화면(X11 이나 Wayland)이 없어 창을 띄울 수 없습니다. 화면이 있는 "
        "데스크톱에서 실행하거나, 창 없이 시트만 만들려면 kestrin-sheet 를 쓰세요.\n",
        stderr);
    return 1;
  }
  QtMessages = qInstallMessageHandler(StartupMessage);
  QApplication app(appArgc, appArgv.data());
  qInstallMessageHandler(QtMessages);
  // Rules of the user's own (QT_LOGGING_RULES, QT_LOGGING_CONF) still come first.
  // Photos that are refused get the program's own message; the readers' warnings stay away.
  QLoggingCategory::setFilterRules(
      QStringLiteral(
          "js.*=false\nqt.webenginecontext.debug=false\nqt.webenginecontext.info=false\n") +
      QLatin1String(Kestrin::kQuietPhotoReaderRules));
  // The application title. (A display name would be appended to every window caption.)
  QApplication::setApplicationName(QStringLiteral("Kestrin 증명사진"));
  Kestrin::InstallTranslations(app);
  Kestrin::ApplyLook(app);
  Kestrin::ReportViewPaintFailures();
  QApplication::setWindowIcon(Kestrin::AppIcon());
  // The desktop entry's name, so that a window manager ties the window to its menu entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.kestrin.KestrinIndex"));

  Kestrin::TKestrin_Index mainWindow;
  mainWindow.show();
  // Ask for the focus as well: without a window manager no one else hands it over, and the
  // first activation settles the user ID.
  mainWindow.activateWindow();
  // A logout, a closed terminal or Ctrl+C calls an order being sent off before the end.
  Kestrin::InstallEndSignals();
  return app.exec();
}
