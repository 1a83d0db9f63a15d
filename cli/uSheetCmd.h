// kestrin-sheet: makes print sheets from photos without a window. The command line is read
// into a TSheetJob, the photos are found, and the sheets are made on every core, each written
// through a temporary file. Messages are Korean.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>

#include "export/uSheetFiles.h"
#include "gfx/GR32Types.h"

namespace Kestrin {

// Exit statuses of the command.
constexpr int kExitOk = 0;             // every sheet made
constexpr int kExitFailed = 1;         // at least one photo or output failed; the others made
constexpr int kExitBadArguments = 2;   // the command line was wrong; nothing was made
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or a termination signal

struct TSheetJob {
  int Type = -1;              // catalog index 0..6
  std::optional<TRect> Crop;  // in the photo's pixels; none: the automatic crop
  bool Face = false;          // crop each photo to its type's standard around the face
  QString Report;             // --report: the file of one JSON line per photo (empty: none)
  // Replace each photo's background with this plain colour before its sheet is made.
  std::optional<QColor> Background;
  // "--cutout PHOTO": write the person of this photo as a transparent PNG to Output instead
  // of making sheets.
  QString Cutout;
  // --single: one photo of the type (one tile at 300 ppi) instead of the sheet; MaxKb > 0: the
  // JPEG's largest quality that keeps the file at most that many kilobytes (1024 bytes).
  bool Single = false;
  int MaxKb = 0;
  TSheetFormat Format = TSheetFormat::Jpeg;
  QStringList Inputs;     // photos and folders as given
  QString Output;         // the sheet file, or the folder for the sheets, or "-"
  bool ToFolder = false;  // one sheet per photo in the folder Output
  bool ToStdout = false;  // "-o -": the one sheet goes to standard output
  bool Help = false;
  bool Version = false;
};

// Reads the arguments (without the program name). Returns the error text for a wrong
// command line, or an empty string.
QString ParseSheetArguments(const QStringList& args, TSheetJob& job);

// The Korean help text; no line is wider than 80 terminal columns.
QString SheetHelpText();

// The names --type accepts for catalog type index, as the help lists them: its button caption
// and the name in its title, without blanks. The number is accepted as well; so are the names
// with their blanks, in any case, and the whole title.
QStringList SheetTypeNames(int index);

// The colour --background names: white, grey, blue (the offered light colours, also by their
// Korean names) or #RRGGBB; none for anything else.
std::optional<QColor> ParseBackgroundColour(const QString& text);

// Runs the command with the arguments (without the program name) and returns the exit status.
int RunSheetCommand(const QStringList& args);

}  // namespace Kestrin
