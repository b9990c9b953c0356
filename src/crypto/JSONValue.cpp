#include "crypto/JSONValue.h"

#include "crypto/SyncText.h"
#include "model/Errors.h"
#include "platform/SecretText.h"

#include <charconv>
#include <cmath>
#include <cstring>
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

// Builds the tree straight from the JSON library's parse events: no intermediate document and no
// second pass over one. The library decides what is JSON (a byte order mark at the very start is
// skipped, a NUL byte after the value ends the text); the builder adds the refusals of its own:
// nesting deeper than maxDepth, and a number beyond the range of a double, which would come back
// as an infinity that no writer can write again.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    using json = nlohmann::json;

    JSONValue root;

    bool null() override { return place(JSONValue()); }
    bool boolean(bool value) override { return place(JSONValue(value)); }
    bool number_integer(json::number_integer_t value) override { return place(JSONValue(int64_t(value))); }
    bool number_unsigned(json::number_unsigned_t value) override { return place(JSONValue(uint64_t(value))); }
    bool number_float(json::number_float_t value, const json::string_t&) override
    {
        if (!std::isfinite(value))
            return false;
        return place(JSONValue(double(value)));
    }
    bool string(json::string_t& value) override { return place(JSONValue(std::move(value))); }
    bool binary(json::binary_t&) override { return false; }
    bool key(json::string_t& value) override
    {
        key_ = std::move(value);
        return true;
    }
    bool start_object(std::size_t) override { return open(JSONValue(JSONValue::Object())); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t elements) override
    {
        if (!open(JSONValue(JSONValue::Array())))
            return false;
        // The parser of a text knows no count ahead (it passes -1); a count it does give is kept.
        if (elements != std::size_t(-1))
            open_.back()->array()->reserve(elements);
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where the value lands: the root, the end of the open array, or the open object under the
    // last key read.
    JSONValue* insert(JSONValue&& value)
    {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        JSONValue* container = open_.back();
        if (JSONValue::Array* elements = container->array())
            return &elements->emplace_back(std::move(value));
        // Our own writer sorts keys, so a member mostly goes last: the hint makes that insertion
        // cheap. A key met twice keeps its last value.
        JSONValue::Object& members = *container->object();
        return &members.insert_or_assign(members.end(), std::move(key_), std::move(value))->second;
    }
    bool place(JSONValue&& value)
    {
        insert(std::move(value));
        return true;
    }
    bool open(JSONValue&& container)
    {
        if (open_.size() >= size_t(JSONValue::maxDepth))
            return false;
        open_.push_back(insert(std::move(container)));
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    // The containers being filled, outermost first. A pointer stays valid while its container is
    // open, since nothing is added to the parent until the child is closed.
    std::vector<JSONValue*> open_;
    std::string key_;
};

// The reader's input as a type of this file's own. The JSON library's reader is a template over
// its input: over plain character pointers its code would be shared with every other file that
// parses a text, and the linker keeps one copy of it, built with that file's options rather than
// with the ones this file is built with for the reader's speed.
struct TextPosition {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at = nullptr;
    reference operator*() const { return *at; }
    TextPosition& operator++()
    {
        ++at;
        return *this;
    }
    TextPosition operator++(int)
    {
        const TextPosition before = *this;
        ++at;
        return before;
    }
    TextPosition& operator--()
    {
        --at;
        return *this;
    }
    TextPosition& operator+=(difference_type n)
    {
        at += n;
        return *this;
    }
    difference_type operator-(const TextPosition& other) const { return at - other.at; }
    bool operator==(const TextPosition&) const = default;
};

// A reader of the plain run of texts, the ones our own writer produces: objects, arrays, texts
// without \u escapes, integers of up to 18 digits, true, false and null, with nothing before the
// value and only whitespace after it. It builds the same tree the library's reader would, several
// times faster (a sync pass opens tens of megabytes of it); whatever else it meets (a byte order
// mark, a fraction or an exponent, a longer integer, a \u escape, a NUL, anything malformed,
// nesting beyond maxDepth) it gives up on, and the text goes to the library's reader, which then
// decides alone what is accepted and what it means.
// Bytes that stand for themselves inside a text: printable ASCII but the quote and the backslash.
struct PlainBytes {
    bool is[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c)
            is[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes plain{};

class QuickReader {
public:
    explicit QuickReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool read(JSONValue& out)
    {
        skipSpace();
        if (!value(out, 0))
            return false;
        skipSpace();
        return at_ == end_;
    }

private:
    void skipSpace()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    bool value(JSONValue& out, int depth)
    {
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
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
            return integer(out);
        }
    }

    bool literal(std::string_view word, JSONValue&& meaning, JSONValue& out)
    {
        if (size_t(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        out = std::move(meaning);
        return true;
    }

    bool integer(JSONValue& out)
    {
        const char* p = at_;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        const char* digits = p;
        int64_t magnitude = 0;
        while (p != end_ && *p >= '0' && *p <= '9')
            magnitude = magnitude * 10 + (*p++ - '0');
        const ptrdiff_t count = p - digits;
        // Up to 18 digits cannot overflow; a leading zero before more digits is no JSON.
        if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
            return false;
        if (p != end_ && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        out = JSONValue(negative ? -magnitude : magnitude);
        at_ = p;
        return true;
    }

    // The length of the well-formed UTF-8 sequence at `p` of two to four bytes, else 0: no
    // overlong form, no surrogate, nothing beyond U+10FFFF.
    size_t sequence(const unsigned char* p) const
    {
        const auto left = size_t(reinterpret_cast<const unsigned char*>(end_) - p);
        const auto follows = [&](size_t i, unsigned char low, unsigned char high) {
            return i < left && p[i] >= low && p[i] <= high;
        };
        const unsigned char b = p[0];
        if (b >= 0xC2 && b <= 0xDF)
            return follows(1, 0x80, 0xBF) ? 2 : 0;
        if (b >= 0xE0 && b <= 0xEF) {
            const unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
            return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
        }
        if (b >= 0xF0 && b <= 0xF4) {
            const unsigned char low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
            return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    // Past the bytes that stand for themselves, eight at a time while none of the eight is a
    // quote, a backslash, a control character or part of a multi-byte sequence.
    void skipPlain()
    {
        constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        const auto anyZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
        while (end_ - at_ >= 8) {
            uint64_t word;
            std::memcpy(&word, at_, 8);
            // A byte below 0x20 shows as a borrow out of (byte - 0x20) whose high bit was clear.
            const uint64_t stops = (word & highs) | ((word - 0x20 * ones) & ~word & highs)
                | anyZero(word ^ ('"' * ones)) | anyZero(word ^ ('\\' * ones));
            if (stops != 0)
                break;
            at_ += 8;
        }
        while (at_ != end_ && plain.is[static_cast<unsigned char>(*at_)])
            ++at_;
    }

    bool string(std::string& out)
    {
        ++at_; // the opening quote
        const char* run = at_;
        while (true) {
            skipPlain();
            if (at_ == end_)
                return false;
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out.append(run, at_);
                ++at_;
                return true;
            }
            if (c == '\\') {
                out.append(run, at_);
                if (++at_ == end_)
                    return false;
                switch (*at_) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: return false; // \u and anything else: the library's reader
                }
                run = ++at_;
                continue;
            }
            const size_t length = c >= 0x80 ? sequence(reinterpret_cast<const unsigned char*>(at_)) : 0;
            if (length == 0)
                return false; // a control character or malformed UTF-8
            at_ += length;
        }
    }

    bool array(JSONValue& out, int depth)
    {
        if (depth > JSONValue::maxDepth)
            return false;
        out = JSONValue(JSONValue::Array());
        JSONValue::Array& elements = *out.array();
        return items(']', [&] { return value(elements.emplace_back(), depth); });
    }

    bool object(JSONValue& out, int depth)
    {
        if (depth > JSONValue::maxDepth)
            return false;
        out = JSONValue(JSONValue::Object());
        JSONValue::Object& members = *out.object();
        return items('}', [&] {
            std::string key;
            if (at_ == end_ || *at_ != '"' || !string(key))
                return false;
            skipSpace();
            if (at_ == end_ || *at_ != ':')
                return false;
            ++at_;
            skipSpace();
            // As the library's reader does: members mostly come sorted, and a repeated key keeps
            // its last value.
            JSONValue& slot = members.insert_or_assign(members.end(), std::move(key), JSONValue())->second;
            return value(slot, depth);
        });
    }

    // The items of an array or object, from its opening sign to `close`, separated by commas;
    // `each` reads one item where it starts.
    template <class Each>
    bool items(char close, Each each)
    {
        ++at_;
        skipSpace();
        if (at_ != end_ && *at_ == close) {
            ++at_;
            return true;
        }
        while (true) {
            if (!each())
                return false;
            skipSpace();
            if (at_ == end_)
                return false;
            if (*at_ == close) {
                ++at_;
                return true;
            }
            if (*at_ != ',')
                return false;
            ++at_;
            skipSpace();
        }
    }

    const char* at_;
    const char* end_;
};

} // namespace

JSONValue JSONValue::parse(std::string_view utf8)
{
    JSONValue quick;
    if (QuickReader(utf8).read(quick))
        return quick;
    TreeBuilder builder;
    const TextPosition first{utf8.data()}, last{utf8.data() + utf8.size()};
    if (!nlohmann::json::sax_parse(first, last, &builder))
        throw DecodeError(QStringLiteral("JSON"));
    return std::move(builder.root);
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
    // Most texts need no escape: the quotes and the text go in as one piece.
    if (std::none_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == '"' || u == '\\';
        })) {
        char* at = grow(text.size() + 2);
        at[0] = '"';
        std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        return;
    }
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
