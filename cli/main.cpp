// kestrin-sheet: the command-line sheet maker (see uSheetCmd.h). It needs no display: the
// application object loads no window-system plugin.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <csignal>

#include "cli/uSheetCmd.h"
#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"

int main(int argc, char* argv[]) {
  // A reader of the sheet or the report on a pipe that ends early ("| head") makes writing
  // fail with a message rather than end the program silently, before the report is written.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kestrin-sheet"));
  // Photos that are refused get the program's own message; the readers' warnings stay away.
  QLoggingCategory::setFilterRules(QLatin1String(Kestrin::kQuietPhotoReaderRules));
  // The arguments by their bytes: a photo named in another encoding (CP949 from Windows) is
  // still found; Qt's own list would have lost those bytes.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << Kestrin::DecodeFileName(QByteArray(argv[i]));
  return Kestrin::RunSheetCommand(arguments);
}
