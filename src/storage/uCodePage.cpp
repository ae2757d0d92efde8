#include "uCodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace {
const char* CodePageName() {
#ifdef Q_OS_WIN
  return "System";
#else
  return "GBK";
#endif
}
}  // namespace

QByteArray ToAnsi(const QString& text) {
  // ASCII is the same in the code page: dates, numbers and most paths need no converter.
  bool ascii = true;
  for (const QChar c : text)
    if (c.unicode() >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return text.toLatin1();
  // Opening a converter costs far more than converting a short text: one per thread, reused.
  thread_local QStringEncoder enc(CodePageName(), QStringConverter::Flag::Default);
  if (!enc.isValid()) return text.toLatin1();
  enc.resetState();
  return enc.encode(text);
}

QString FromAnsi(const char* data, std::size_t size) {
  const void* zero = std::memchr(data, 0, size);
  if (zero) size = static_cast<const char*>(zero) - data;
  QStringDecoder dec(CodePageName(), QStringConverter::Flag::Default);
  if (!dec.isValid()) return QString::fromLatin1(data, static_cast<qsizetype>(size));
  return dec.decode(QByteArrayView(data, static_cast<qsizetype>(size)));
}

void ToAnsiField(const QString& text, char* field, std::size_t width) {
  std::memset(field, 0, width);
  QByteArray bytes = ToAnsi(text);
  if (static_cast<std::size_t>(bytes.size()) > width) {
    // Cut on a character boundary: shorten the text until its bytes fit.
    QString t = text;
    while (!t.isEmpty() && static_cast<std::size_t>(bytes.size()) > width) {
      t.chop(t.size() >= 2 && t.at(t.size() - 1).isLowSurrogate() ? 2 : 1);
      bytes = ToAnsi(t);
    }
  }
  std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
