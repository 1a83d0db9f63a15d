#include "net/uFtpWalk.h"

#include "common/uErrors.h"
#include "net/uFtpClient.h"
#include "net/uNetCancelled.h"

namespace Kestrin {

namespace {

bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 32;
}

bool OnlyBlanks(const QString& s) {
  for (QChar c : s)
    if (!IsBlankOrControl(c)) return false;
  return true;
}

// Some servers give names a meaning of their own in CWD ("~" is the home or the root folder on
// some): after the walk the server's current folder must be the path it meant to reach.
void CheckCurrentPath(TFtpClient& ftp, const QStringList& elements) {
  const QString current = ftp.CurrentDir();
  QStringList got;
  for (const QString& part : current.split('/'))
    if (!part.isEmpty()) got << part;
  if (got != elements)
    throw EKestrinError(QStringLiteral("FTP 서버가 폴더 \"/%1\" 대신 \"%2\"(으)로 이동했습니다. "
                                       "주문 파일을 엉뚱한 폴더에 올리지 않도록 중단합니다")
                            .arg(elements.join('/'), current));
}

[[noreturn]] void FailWith(const TFtpReply& reply) {
  const QString text = reply.Text.trimmed();
  throw EKestrinError(
      text.isEmpty() ? QStringLiteral("FTP 서버가 요청을 거부했습니다 (응답 %1)").arg(reply.Code)
                     : text);
}

}  // namespace

void ForceFtpDir(TFtpClient& ftp, const QString& path) {
  // Refuse before the first command, so that nothing of a bad path reaches the server.
  if (path.contains('\r') || path.contains('\n') || path.contains(QChar(0)))
    throw EKestrinError(
        QStringLiteral("폴더 이름에 줄바꿈 문자가 들어 있어 FTP 서버에 만들 수 없습니다"));
  QStringList elements;
  for (const QString& element : path.split('/'))
    if (!OnlyBlanks(element)) elements << element;
  if (!path.startsWith('/')) {
    // A relative path starts where the client stands.
    QStringList here;
    for (const QString& part : ftp.CurrentDir().split('/'))
      if (!part.isEmpty()) here << part;
    elements = here + elements;
  }
  const auto prefix = [&](qsizetype n) { return '/' + elements.mid(0, n).join('/'); };
  // Mostly every folder exists: one CWD to the whole path. Otherwise the deepest folder on
  // the way that can be entered, and the rest is made below it.
  qsizetype existing = elements.size();
  while (existing > 0 && !ftp.TryChangeDir(prefix(existing))) --existing;
  if (existing == 0) ftp.ChangeDir(QStringLiteral("/"));
  for (qsizetype i = existing; i < elements.size(); ++i) {
    const QString& element = elements[i];
    try {
      ftp.MakeDir(element);
    } catch (const ENetCancelled&) {
      throw;
    } catch (const EKestrinError&) {
      // Another order may have made it a moment ago; otherwise the server's refusal (a file
      // of that name, no right to make it) counts.
      if (!ftp.Connected()) throw;
      const TFtpReply refusal = ftp.LastReply();
      if (!ftp.TryChangeDir(element)) FailWith(refusal);
      continue;
    }
    ftp.ChangeDir(element);
  }
  CheckCurrentPath(ftp, elements);
}

}  // namespace Kestrin
