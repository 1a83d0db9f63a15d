#include "gfx/uPhotoFiles.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "gfx/uPhotoLoader.h"

namespace Kestrin {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

// The length of the valid UTF-8 sequence at s[i] (1..4), or 0 when the bytes there are not
// one: stray continuation bytes, overlong forms, surrogates, values above U+10FFFF, sequences
// cut short.
int Utf8SequenceAt(const unsigned char* s, qsizetype n, qsizetype i, char32_t& cp) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  int len = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2, cp = b & 0x1F, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3, cp = b & 0x0F, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4, cp = b & 0x07, min = 0x10000;
  else
    return 0;
  if (i + len > n) return 0;
  for (int k = 1; k < len; ++k) {
    const unsigned char c = s[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsValidUtf8(const QByteArray& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  char32_t cp = 0;
  for (qsizetype i = 0; i < bytes.size();) {
    const int len = Utf8SequenceAt(s, bytes.size(), i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// bytes read as CP949 (Korean Windows' code page, a superset of EUC-KR); a null string when
// they are not valid CP949.
QString FromCp949(const QByteArray& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return QString();
  const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  QByteArray in = bytes;
  QByteArray out(bytes.size() * 3 + 4, Qt::Uninitialized);
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = static_cast<std::size_t>(in.size());
  std::size_t outLeft = static_cast<std::size_t>(out.size());
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
    return QString();
  out.truncate(out.size() - static_cast<qsizetype>(outLeft));
  return QString::fromUtf8(out);
}

bool StatPath(const QString& path, struct stat& st) {
  const QByteArray bytes = EncodeFileName(path);
  return !bytes.isEmpty() && ::stat(bytes.constData(), &st) == 0;
}

}  // namespace

QByteArray EncodeFileName(const QString& path) {
  QByteArray out;
  out.reserve(path.size() * 3);
  const qsizetype n = path.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = path[i].unicode();
    char32_t cp = u;
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path[i + 1].unicode())) {
      cp = QChar::surrogateToUcs4(u, path[i + 1].unicode());
      ++i;
    } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
      out.append(static_cast<char>(u - kEscapeBase));  // an escaped byte
      continue;
    } else if (QChar::isSurrogate(u)) {
      cp = 0xFFFD;  // a lone surrogate that stands for no byte: no file has it in its name
    }
    if (cp < 0x80) {
      out.append(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.append(static_cast<char>(0xC0 | (cp >> 6)));
      out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.append(static_cast<char>(0xE0 | (cp >> 12)));
      out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.append(static_cast<char>(0xF0 | (cp >> 18)));
      out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

QString DecodeFileName(const QByteArray& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  QString out;
  out.reserve(n);
  char32_t cp = 0;
  for (qsizetype i = 0; i < n;) {
    const int len = Utf8SequenceAt(s, n, i, cp);
    if (len == 0) {
      out.append(QChar(static_cast<char16_t>(kEscapeBase + s[i])));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out.append(QChar(QChar::highSurrogate(cp)));
      out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
      out.append(QChar(static_cast<char16_t>(cp)));
    }
    i += len;
  }
  return out;
}

QString DisplayFileName(const QString& name) {
  const QByteArray bytes = EncodeFileName(name);
  if (IsValidUtf8(bytes)) return name;
  const QString korean = FromCp949(bytes);
  if (!korean.isNull()) return korean;
  return QString::fromUtf8(bytes);  // U+FFFD for what cannot be read
}

QString DisplayBaseName(const QString& path) {
  return DisplayFileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QString DisplayPath(const QString& path) {
  QStringList parts = path.split(u'/');
  for (QString& part : parts) part = DisplayFileName(part);
  return parts.join(u'/');
}

QString CurrentFolder() {
  const std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  return cwd ? DecodeFileName(QByteArray(cwd.get())) : QDir::currentPath();
}

QString AbsolutePath(const QString& path) {
  return path.startsWith(u'/') ? path : CurrentFolder() + u'/' + path;
}

bool PathExists(const QString& path) {
  struct stat st {};
  return StatPath(path, st);
}

bool IsRegularFile(const QString& path) {
  struct stat st {};
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool IsFolder(const QString& path) {
  struct stat st {};
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

std::optional<std::pair<dev_t, ino_t>> FileIdentity(const QString& path) {
  struct stat st {};
  if (!StatPath(path, st)) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

bool SameFile(const QString& a, const QString& b) {
  const auto first = FileIdentity(a);
  return first && first == FileIdentity(b);
}

int FolderOpenError(const QString& folder) {
  return ::access(EncodeFileName(folder).constData(), R_OK | X_OK) == 0 ? 0 : errno;
}

std::vector<TPhotoFile> PhotoFilesOf(const QString& folder, const std::function<bool()>& cancelled,
                                     int* readError) {
  return FilesOf(folder, IsPhotoFileName, cancelled, readError);
}

namespace {

// The visible entries of folder (hidden ones left out) whose names wanted accepts (all when it
// is empty) and that are, links followed, folders (folders true) or regular files: each handed
// to found with its name and its full path as bytes, until found returns false or cancelled
// (when given) returns true. Names in any encoding: the folder is read by its bytes.
// readError (when given) is set to the error that ended the reading early, else 0.
bool EachEntry(const QString& folder, bool folders,
               const std::function<bool(const QString&)>& wanted,
               const std::function<bool(const QByteArray&, const QByteArray&)>& found,
               const std::function<bool()>& cancelled = {}, int* readError = nullptr) {
  if (readError) *readError = 0;
  if (folder.isEmpty()) return false;
  // Absolute and clean, as the paths the list hands on.
  QByteArray base = EncodeFileName(QDir::cleanPath(AbsolutePath(folder)));
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.constData()), ::closedir);
  if (!dir) return false;
  if (!base.endsWith('/')) base.append('/');
  for (;;) {
    // The end of the folder and a read that failed both give no entry; only the error sets
    // errno.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (readError) *readError = errno;
      break;
    }
    if (cancelled && cancelled()) return true;
    const QByteArray name(entry->d_name);
    // Hidden entries stay out, as in file managers.
    if (name.isEmpty() || name.startsWith('.')) continue;
    if (wanted && !wanted(DecodeFileName(name))) continue;
    // Regular files only, also behind links: a pipe named x.jpg would block the reader, and
    // links to devices or to nothing are no photos. Where the folder says what an entry is,
    // no stat is needed.
    const QByteArray full = base + name;
    bool fits = false;
    if (entry->d_type == DT_DIR || entry->d_type == DT_REG) {
      fits = (entry->d_type == DT_DIR) == folders;
    } else {
      struct stat st {};
      fits = ::stat(full.constData(), &st) == 0 &&
             (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    }
    if (fits && !found(name, full)) return true;
  }
  return true;
}

}  // namespace

std::vector<TPhotoFile> FilesOf(const QString& folder,
                                const std::function<bool(const QString&)>& wanted,
                                const std::function<bool()>& cancelled, int* readError) {
  std::vector<TPhotoFile> files;
  EachEntry(
      folder, false, wanted,
      [&](const QByteArray& name, const QByteArray& full) {
        files.push_back({DecodeFileName(full), DisplayFileName(DecodeFileName(name))});
        return true;
      },
      cancelled, readError);
  std::sort(files.begin(), files.end(), [](const TPhotoFile& a, const TPhotoFile& b) {
    const int c = NaturalCompare(a.Name, b.Name);
    if (c != 0) return c < 0;
    return a.Name != b.Name ? a.Name < b.Name : a.Path < b.Path;
  });
  return files;
}

std::optional<QStringList> SubfolderNamesOf(const QString& folder) {
  // Each name with its shown name, decoded once rather than at every comparison.
  std::vector<std::pair<QString, QString>> found;  // (shown, as held)
  const bool opened = EachEntry(folder, true, {}, [&](const QByteArray& name, const QByteArray&) {
    const QString held = DecodeFileName(name);
    found.emplace_back(DisplayFileName(held), held);
    return true;
  });
  if (!opened) return std::nullopt;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? NaturalLess(a.first, b.first) : a.second < b.second;
  });
  QStringList names;
  names.reserve(static_cast<qsizetype>(found.size()));
  for (auto& entry : found) names << std::move(entry.second);
  return names;
}

bool HasSubfolder(const QString& folder) {
  bool any = false;
  EachEntry(folder, true, {}, [&](const QByteArray&, const QByteArray&) {
    any = true;
    return false;
  });
  return any;
}

namespace {

// A character as names are compared by: a digit of any script (full-width ones come from
// Korean and Japanese input) as the ASCII digit of its value, anything else case-folded. So
// every run of digits stands in the same place among the other characters, which keeps the
// order consistent (a full-width digit compared by its own code would sort after Hangul
// against a letter, yet among the digits against a number).
QChar Plain(QChar c) {
  return c.isDigit() ? QChar(static_cast<char16_t>(u'0' + c.digitValue())) : c.toCaseFolded();
}

// The name composed (NFC) where it holds decomposed letters, as names written on a Mac do
// (가 as ᄀ + ᅡ, é as e + ´), so that such a name sorts where it reads; others as they are.
QString Composed(const QString& name) {
  const bool decomposed = std::any_of(name.begin(), name.end(), [](QChar c) {
    return (c.unicode() >= 0x1100 && c.unicode() <= 0x11FF) || c.isMark();
  });
  return decomposed ? name.normalized(QString::NormalizationForm_C) : name;
}

}  // namespace

int NaturalCompare(const QString& first, const QString& second) {
  const QString a = Composed(first), b = Composed(second);
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      // Runs of digits compare by value: without leading zeros, the longer is larger.
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      qsizetype si = i, sj = j;
      while (si + 1 < ei && a[si].digitValue() == 0) ++si;
      while (sj + 1 < ej && b[sj].digitValue() == 0) ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (; si < ei; ++si, ++sj)
        if (a[si].digitValue() != b[sj].digitValue())
          return a[si].digitValue() < b[sj].digitValue() ? -1 : 1;
      i = ei, j = ej;
      continue;
    }
    const QChar ca = Plain(a[i]), cb = Plain(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i, ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return 0;
}

bool NaturalLess(const QString& a, const QString& b) {
  const int c = NaturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;  // names that differ only in letter case or zeros: stable
}

}  // namespace Kestrin
