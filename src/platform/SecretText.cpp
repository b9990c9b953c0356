#include "platform/SecretText.h"

#include <cstring>
#include <string.h>

namespace kol {

void wipeBytes(void* data, size_t size)
{
    if (data != nullptr && size > 0)
        ::explicit_bzero(data, size);
}

void wipeString(QString& text)
{
    if (text.isEmpty())
        return;
    QChar* characters = text.data(); // detaches: only our own copy is overwritten
    wipeBytes(characters, size_t(text.size()) * sizeof(QChar));
    text.clear();
}

SecretText::SecretText(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    bytes_.reserve(size_t(utf8.size()) + 1);
    bytes_.assign(utf8.constData(), size_t(utf8.size()));
    wipeBytes(utf8.data(), size_t(utf8.size()));
}

SecretText::~SecretText() { clear(); }

SecretText::SecretText(SecretText&& other) noexcept { *this = std::move(other); }

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        clear();
        // A swap moves the pointer (or the small in-place bytes) without leaving a copy behind;
        // the other side is then wiped.
        bytes_.swap(other.bytes_);
        other.clear();
    }
    return *this;
}

SecretText SecretText::copy() const
{
    SecretText result;
    result.bytes_.reserve(bytes_.size() + 1);
    result.bytes_.assign(bytes_);
    return result;
}

void SecretText::clear()
{
    // The value is only ever set whole on a fresh buffer, so its bytes are all there is to wipe.
    wipeBytes(bytes_.data(), bytes_.size());
    bytes_.clear();
}

QString SecretText::toString() const
{
    return QString::fromUtf8(bytes_.data(), qsizetype(bytes_.size()));
}

} // namespace kol
