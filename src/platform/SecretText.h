#pragma once
// A secret (password, secret key) kept as UTF-8 in a buffer of its own that is wiped when the
// value is replaced or destroyed. Copies are explicit, so a secret is never shared by accident.

#include <QByteArray>
#include <QString>
#include <string>

namespace kol {

// Overwrites the bytes so the compiler cannot drop the write.
void wipeBytes(void* data, size_t size);
// Wipes the characters of a string the caller owns alone (detached first).
void wipeString(QString& text);

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(const QString& text);
    ~SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    SecretText copy() const;
    void clear();

    bool isEmpty() const { return bytes_.empty(); }
    // The UTF-8 bytes; valid until the value changes.
    const std::string& utf8() const { return bytes_; }
    // A QString copy for an API that needs one; the caller wipes it with wipeString when done.
    QString toString() const;

    bool operator==(const SecretText& other) const { return bytes_ == other.bytes_; }

private:
    std::string bytes_;
};

} // namespace kol
