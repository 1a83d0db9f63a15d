// kestrin-sheet: the command-line sheet maker (see uSheetCmd.h). It needs no display: the
// application object loads no window-system plugin.
#include <QCoreApplication>

#include "cli/uSheetCmd.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kestrin-sheet"));
  return Kestrin::RunSheetCommand(QCoreApplication::arguments().mid(1));
}
