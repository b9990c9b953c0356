#include "crypto/JSONValue.h"

#include "crypto/SyncText.h"
#include "model/Errors.h"
#include "platform/SecretText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <nlohmann/json.hpp>

namespace kol {

JSONWriteError::JSONWriteError() : Error(QStringLiteral("JSON : nombre impossible à écrire")) {}

const JSONValue* JSONValue::member(std::string_view key) const
{
    const Object* members = object();
    if (members == nullptr)
        return nullptr;
    const auto found = members->find(std::string(key));
    return found == members->end() ? nullptr : &found->second;
}

// Objects whose keys differ in their bytes may still be equal when the keys are canonically
// equivalent; keys are then compared in their normal form.
static std::map<QString, const JSONValue*> normalizedMembers(const JSONValue::Object& object)
{
    std::map<QString, const JSONValue*> out;
    for (const auto& [key, value] : object)
        out[QString::fromUtf8(key.data(), qsizetype(key.size())).normalized(QString::NormalizationForm_C)] = &value;
    return out;
}

static bool equalObjects(const JSONValue::Object& a, const JSONValue::Object& b)
{
    if (a.size() != b.size())
        return false;
    bool sameKeys = true;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) {
            sameKeys = false;
            break;
        }
        if (!(i->second == j->second))
            return false;
    }
    if (sameKeys)
        return true;
    const auto na = normalizedMembers(a), nb = normalizedMembers(b);
    if (na.size() != nb.size())
        return false;
    for (auto i = na.begin(), j = nb.begin(); i != na.end(); ++i, ++j)
        if (i->first != j->first || !(*i->second == *j->second))
            return false;
    return true;
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    using Kind = JSONValue::Kind;
    const Kind ka = a.kind(), kb = b.kind();
    const bool numberA = ka == Kind::integer || ka == Kind::floating;
    const bool numberB = kb == Kind::integer || kb == Kind::floating;
    if (numberA && numberB) {
        if (ka == Kind::integer && kb == Kind::integer)
            return *a.integer() == *b.integer();
        const double x = ka == Kind::integer ? double(*a.integer()) : *a.floating();
        const double y = kb == Kind::integer ? double(*b.integer()) : *b.floating();
        return x == y;
    }
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::boolean:
        return *a.boolean() == *b.boolean();
    case Kind::string:
        return SyncText::equal(*a.string(), *b.string());
    case Kind::array:
        return *a.array() == *b.array();
    case Kind::object:
        return equalObjects(*a.object(), *b.object());
    case Kind::null:
        return true;
    case Kind::integer:
    case Kind::floating:
        break;
    }
    return false;
}

namespace {

// A strict reader of one JSON text straight into the tree. Device files carry several MiB of JSON,
// mostly long strings, so a string is copied in whole runs between the few bytes that need a look
// instead of byte by byte. It accepts exactly the texts nlohmann::json's parser accepts (the tests
// hold the two side by side), among them a UTF-8 byte order mark at the very start and a NUL byte
// after the value, which ends the text there; it refuses on top nesting deeper than maxDepth and
// numbers beyond the range of a double, which no writer could write again.
class Reader {
public:
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool document(JSONValue& out)
    {
        if (at_ != end_ && byte(0) == 0xEF) {
            if (left() < 3 || byte(1) != 0xBB || byte(2) != 0xBF)
                return false;
            at_ += 3;
        }
        if (!value(out, 0))
            return false;
        skipSpace();
        return at_ == end_ || *at_ == '\0';
    }

private:
    unsigned char byte(ptrdiff_t offset) const { return static_cast<unsigned char>(at_[offset]); }
    ptrdiff_t left() const { return end_ - at_; }

    void skipSpace()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    // Expects the next significant byte to be `c` and steps over it.
    bool take(char c)
    {
        skipSpace();
        if (at_ == end_ || *at_ != c)
            return false;
        ++at_;
        return true;
    }

    bool value(JSONValue& out, int depth)
    {
        skipSpace();
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = JSONValue(std::move(text));
            return true;
        }
        case 't':
            return literal("true", JSONValue(true), out);
        case 'f':
            return literal("false", JSONValue(false), out);
        case 'n':
            return literal("null", JSONValue(), out);
        default:
            return number(out);
        }
    }

    bool literal(std::string_view word, JSONValue&& meaning, JSONValue& out)
    {
        if (size_t(left()) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        out = std::move(meaning);
        return true;
    }

    bool object(JSONValue& out, int depth)
    {
        if (depth >= JSONValue::maxDepth)
            return false;
        ++at_;
        out = JSONValue(JSONValue::Object());
        JSONValue::Object& members = *out.object();
        skipSpace();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (at_ == end_ || *at_ != '"')
                return false;
            std::string key;
            if (!string(key) || !take(':'))
                return false;
            JSONValue member;
            if (!value(member, depth + 1))
                return false;
            // A key met twice keeps its last value.
            members.insert_or_assign(std::move(key), std::move(member));
            skipSpace();
            if (at_ == end_)
                return false;
            if (*at_ == '}') {
                ++at_;
                return true;
            }
            if (*at_ != ',')
                return false;
            ++at_;
        }
    }

    bool array(JSONValue& out, int depth)
    {
        if (depth >= JSONValue::maxDepth)
            return false;
        ++at_;
        out = JSONValue(JSONValue::Array());
        JSONValue::Array& elements = *out.array();
        skipSpace();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            if (!value(elements.emplace_back(), depth + 1))
                return false;
            skipSpace();
            if (at_ == end_)
                return false;
            if (*at_ == ']') {
                ++at_;
                return true;
            }
            if (*at_ != ',')
                return false;
            ++at_;
        }
    }

    // The length of the well-formed UTF-8 sequence of two to four bytes that starts here (no
    // overlong form, no surrogate, nothing past U+10FFFF), 0 when there is none.
    int sequence() const
    {
        const unsigned char c = byte(0);
        const auto follows = [this](ptrdiff_t i, unsigned char low, unsigned char high) {
            return left() > i && byte(i) >= low && byte(i) <= high;
        };
        if (c >= 0xC2 && c <= 0xDF)
            return follows(1, 0x80, 0xBF) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
            return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
            return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    // Four hexadecimal digits, or -1.
    int hex4()
    {
        if (left() < 4)
            return -1;
        int out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = at_[i];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                                   : -1;
            if (digit < 0)
                return -1;
            out = out << 4 | digit;
        }
        at_ += 4;
        return out;
    }

    static void appendCodePoint(std::string& out, uint32_t code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // After the backslash.
    bool escape(std::string& out)
    {
        if (at_ == end_)
            return false;
        const char c = *at_++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        const int first = hex4();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF))
            return false;
        uint32_t code = uint32_t(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
            // A high surrogate counts only with the low one right after it.
            if (left() < 2 || at_[0] != '\\' || at_[1] != 'u')
                return false;
            at_ += 2;
            const int second = hex4();
            if (second < 0xDC00 || second > 0xDFFF)
                return false;
            code = 0x10000 + (uint32_t(first - 0xD800) << 10) + uint32_t(second - 0xDC00);
        }
        appendCodePoint(out, code);
        return true;
    }

    bool string(std::string& out)
    {
        ++at_;
        for (;;) {
            // A run of bytes kept as they are: printable ASCII and well-formed UTF-8.
            const char* run = at_;
            while (at_ != end_) {
                const unsigned char c = byte(0);
                if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                    ++at_;
                    continue;
                }
                if (c < 0x80)
                    break;
                const int length = sequence();
                if (length == 0)
                    return false;
                at_ += length;
            }
            out.append(run, at_);
            if (at_ == end_)
                return false;
            const char c = *at_++;
            if (c == '"')
                return true;
            if (c != '\\' || !escape(out))
                return false; // a control character, or a bad escape
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool number(JSONValue& out)
    {
        const char* start = at_;
        const char* p = at_;
        const bool negative = p != end_ && *p == '-';
        if (negative)
            ++p;
        if (p == end_ || !isDigit(*p))
            return false;
        if (*p == '0')
            ++p;
        else
            while (p != end_ && isDigit(*p))
                ++p;
        const char* integerEnd = p;
        bool integral = true;
        if (p != end_ && *p == '.') {
            ++p;
            if (p == end_ || !isDigit(*p))
                return false;
            while (p != end_ && isDigit(*p))
                ++p;
            integral = false;
        }
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-'))
                ++p;
            if (p == end_ || !isDigit(*p))
                return false;
            while (p != end_ && isDigit(*p))
                ++p;
            integral = false;
        }
        at_ = p;
        if (integral) {
            uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = negative ? start + 1 : start; d != integerEnd; ++d) {
                const unsigned digit = unsigned(*d - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            // A positive integer past 64 signed bits becomes a double; one past 64 unsigned bits,
            // or a negative one past 64 signed bits, is read as a double from its text below.
            if (fits && !negative) {
                out = JSONValue(magnitude);
                return true;
            }
            if (fits && magnitude <= uint64_t(INT64_MAX) + 1) {
                out = JSONValue(magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude));
                return true;
            }
        }
        // Read in the C locale whatever the application's, as the text always has a point.
        static const locale_t plainC = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        const std::string text(start, p);
        const double number = strtod_l(text.c_str(), nullptr, plainC);
        if (!std::isfinite(number))
            return false;
        out = JSONValue(number);
        return true;
    }

    const char* at_;
    const char* end_;
};

} // namespace

JSONValue JSONValue::parse(std::string_view utf8)
{
    JSONValue out;
    if (!Reader(utf8).document(out))
        throw DecodeError(QStringLiteral("JSON"));
    return out;
}

std::string JSONValue::text() const
{
    QByteArray out;
    JSONTextWriter(out).value(*this);
    return out.toStdString();
}

JSONValue JSONValue::fromJson(const nlohmann::json& json)
{
    using value_t = nlohmann::json::value_t;
    switch (json.type()) {
    case value_t::null:
        return JSONValue();
    case value_t::boolean:
        return JSONValue(json.get<bool>());
    case value_t::number_integer:
        return JSONValue(json.get<int64_t>());
    case value_t::number_unsigned:
        return JSONValue(json.get<uint64_t>());
    case value_t::number_float:
        return JSONValue(json.get<double>());
    case value_t::string:
        return JSONValue(json.get<std::string>());
    case value_t::array: {
        Array elements;
        elements.reserve(json.size());
        for (const auto& element : json)
            elements.push_back(fromJson(element));
        return JSONValue(std::move(elements));
    }
    case value_t::object: {
        Object members;
        for (const auto& [key, member] : json.items())
            members.emplace(key, fromJson(member));
        return JSONValue(std::move(members));
    }
    case value_t::binary:
    case value_t::discarded:
        break;
    }
    throw DecodeError(QStringLiteral("JSON"));
}

nlohmann::json JSONValue::toJson() const
{
    switch (kind()) {
    case Kind::boolean:
        return *boolean();
    case Kind::integer:
        return *integer();
    case Kind::floating:
        if (!std::isfinite(*floating()))
            throw JSONWriteError();
        return *floating();
    case Kind::string:
        return *string();
    case Kind::array: {
        nlohmann::json out = nlohmann::json::array();
        for (const JSONValue& element : *array())
            out.push_back(element.toJson());
        return out;
    }
    case Kind::object: {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : *object())
            out[key] = member.toJson();
        return out;
    }
    case Kind::null:
        break;
    }
    return nullptr;
}

void JSONTextWriter::reserve(size_t total)
{
    if (qsizetype(total) <= out_.capacity())
        return;
    const qsizetype capacity = std::max(qsizetype(total), out_.capacity() * 2);
    if (growth_ == Growth::plain) {
        out_.reserve(capacity);
        return;
    }
    QByteArray moved;
    moved.reserve(capacity);
    moved.append(out_);
    wipeBytes(out_.data(), size_t(out_.size()));
    out_.swap(moved);
}

void JSONTextWriter::string(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    raw('"');
    size_t plain = 0; // start of the run of bytes copied as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        raw(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            raw(std::string_view("\\\""));
            break;
        case '\\':
            raw(std::string_view("\\\\"));
            break;
        case '\b':
            raw(std::string_view("\\b"));
            break;
        case '\f':
            raw(std::string_view("\\f"));
            break;
        case '\n':
            raw(std::string_view("\\n"));
            break;
        case '\r':
            raw(std::string_view("\\r"));
            break;
        case '\t':
            raw(std::string_view("\\t"));
            break;
        default:
            raw(std::string_view("\\u00"));
            raw(digits[c >> 4]);
            raw(digits[c & 0x0f]);
        }
    }
    raw(text.substr(plain));
    raw('"');
}

void JSONTextWriter::string(const QString& text)
{
    // Ids, type names and device ids are short ASCII: they skip the conversion's allocation.
    char ascii[64];
    if (text.size() <= qsizetype(sizeof ascii)) {
        qsizetype n = 0;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80)
                break;
            ascii[n++] = char(c.unicode());
        }
        if (n == text.size()) {
            string(std::string_view(ascii, size_t(n)));
            return;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    string(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void JSONTextWriter::integer(int64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    raw(std::string_view(buffer, size_t(end - buffer)));
}

void JSONTextWriter::unsignedInteger(uint64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    raw(std::string_view(buffer, size_t(end - buffer)));
}

void JSONTextWriter::floating(double value)
{
    if (!std::isfinite(value))
        throw JSONWriteError();
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const std::string_view written(buffer, size_t(end - buffer));
    raw(written);
    // The shortest form of an integral double has no point; it keeps one so it reads back as a
    // double wherever the reader can tell.
    if (written.find_first_of(".e") == std::string_view::npos)
        raw(std::string_view(".0"));
}

void JSONTextWriter::value(const JSONValue& value)
{
    using Kind = JSONValue::Kind;
    switch (value.kind()) {
    case Kind::boolean:
        boolean(*value.boolean());
        return;
    case Kind::integer:
        integer(*value.integer());
        return;
    case Kind::floating:
        floating(*value.floating());
        return;
    case Kind::string:
        string(*value.string());
        return;
    case Kind::array: {
        raw('[');
        bool first = true;
        for (const JSONValue& element : *value.array()) {
            if (!first)
                raw(',');
            first = false;
            this->value(element);
        }
        raw(']');
        return;
    }
    case Kind::object: {
        // std::map keeps the keys in byte order, which for UTF-8 is code point order.
        raw('{');
        bool first = true;
        for (const auto& [name, member] : *value.object()) {
            if (!first)
                raw(',');
            first = false;
            key(name);
            this->value(member);
        }
        raw('}');
        return;
    }
    case Kind::null:
        raw(std::string_view("null"));
        return;
    }
}

} // namespace kol
