#include "crypto/SyncDocument.h"

#include "crypto/SyncText.h"
#include "model/Errors.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kol {

namespace {

[[noreturn]] void failKey(const char* key)
{
    throw DecodeError(QStringLiteral("JSON : « %1 »").arg(QLatin1String(key)));
}

// A member that must be present and not null.
JSONValue& required(JSONValue::Object& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.isNull())
        failKey(key);
    return found->second;
}

JSONValue::Object& objectOf(JSONValue& value, const char* what)
{
    JSONValue::Object* object = value.object();
    if (object == nullptr)
        failKey(what);
    return *object;
}

QString readText(JSONValue::Object& object, const char* key)
{
    const std::string* text = required(object, key).string();
    if (text == nullptr)
        failKey(key);
    return QString::fromUtf8(text->data(), qsizetype(text->size()));
}

// An integer field takes a JSON integer, or a number without fraction that fits.
int64_t readSigned(const JSONValue& value, const char* key)
{
    if (const int64_t* integer = value.integer())
        return *integer;
    if (const double* number = value.floating()) {
        if (std::trunc(*number) == *number && *number >= -0x1p63 && *number < 0x1p63)
            return int64_t(*number);
    }
    failKey(key);
}

uint64_t readUnsigned(const JSONValue& value, const char* key)
{
    if (const int64_t* integer = value.integer()) {
        if (*integer >= 0)
            return uint64_t(*integer);
    } else if (const double* number = value.floating()) {
        if (std::trunc(*number) == *number && *number >= 0 && *number < 0x1p64)
            return uint64_t(*number);
    }
    failKey(key);
}

bool sameText(const QString& a, const QString& b) { return SyncText::equal(a, b); }

} // namespace

bool SyncItem::operator==(const SyncItem& other) const
{
    return sameText(id, other.id) && sameText(type, other.type) && modified == other.modified
        && counter == other.counter && sameText(device, other.device) && deleted == other.deleted
        && data == other.data;
}

void SyncItem::write(JSONTextWriter& writer) const
{
    writer.raw('{');
    writer.key("counter");
    writer.unsignedInteger(counter);
    if (!deleted && data) {
        writer.raw(',');
        writer.key("data");
        writer.value(*data);
    }
    writer.raw(',');
    writer.key("deleted");
    writer.boolean(deleted);
    writer.raw(',');
    writer.key("device");
    writer.string(device);
    writer.raw(',');
    writer.key("id");
    writer.string(id);
    writer.raw(',');
    writer.key("modified");
    writer.integer(modified);
    writer.raw(',');
    writer.key("type");
    writer.string(type);
    writer.raw('}');
}

SyncItem SyncItem::read(JSONValue&& value)
{
    JSONValue::Object& object = objectOf(value, "items");
    SyncItem item;
    item.id = readText(object, "id");
    item.type = readText(object, "type");
    item.device = readText(object, "device");
    item.modified = readSigned(required(object, "modified"), "modified");
    item.counter = readUnsigned(required(object, "counter"), "counter");
    if (const auto found = object.find("deleted"); found != object.end() && !found->second.isNull()) {
        const bool* deleted = found->second.boolean();
        if (deleted == nullptr)
            failKey("deleted");
        item.deleted = *deleted;
    }
    // A tombstone's data is not read at all, whatever it holds; a null directly under "data" is no
    // data, while a null deeper inside is a value like any other.
    if (!item.deleted) {
        if (const auto found = object.find("data"); found != object.end() && !found->second.isNull())
            item.data = std::move(found->second);
    }
    return item;
}

nlohmann::json SyncItem::toJson() const
{
    QByteArray text;
    JSONTextWriter writer(text);
    write(writer);
    return nlohmann::json::parse(text.begin(), text.end());
}

SyncItem SyncItem::fromJson(const nlohmann::json& json) { return read(JSONValue::fromJson(json)); }

bool SyncDeviceInfo::operator==(const SyncDeviceInfo& other) const
{
    return sameText(id, other.id) && sameText(name, other.name) && sameText(platform, other.platform)
        && sameText(app, other.app);
}

bool SyncDocument::operator==(const SyncDocument& other) const
{
    if (!sameText(format, other.format) || version != other.version || !(device == other.device)
        || counter != other.counter || written != other.written || items != other.items
        || seen.size() != other.seen.size())
        return false;
    for (auto i = seen.begin(), j = other.seen.begin(); i != seen.end(); ++i, ++j)
        if (!sameText(i->first, j->first) || i->second != j->second)
            return false;
    return true;
}

void SyncDocument::write(JSONTextWriter& writer, const std::vector<const SyncItem*>& order) const
{
    writer.raw('{');
    writer.key("counter");
    writer.unsignedInteger(counter);
    writer.raw(',');
    writer.key("device");
    writer.raw('{');
    writer.key("app");
    writer.string(device.app);
    writer.raw(',');
    writer.key("id");
    writer.string(device.id);
    writer.raw(',');
    writer.key("name");
    writer.string(device.name);
    writer.raw(',');
    writer.key("platform");
    writer.string(device.platform);
    writer.raw('}');
    writer.raw(',');
    writer.key("format");
    writer.string(format);
    writer.raw(',');
    writer.key("items");
    writer.raw('[');
    bool first = true;
    for (const SyncItem* item : order) {
        if (item == nullptr)
            continue;
        if (!first)
            writer.raw(',');
        first = false;
        item->write(writer);
    }
    writer.raw(']');
    writer.raw(',');
    writer.key("seen");
    writer.raw('{');
    // std::map orders QString keys by UTF-16 units; written keys must be in code point order.
    std::map<std::string, uint64_t> seenInOrder;
    for (const auto& [id, count] : seen)
        seenInOrder.emplace(id.toStdString(), count);
    first = true;
    for (const auto& [id, count] : seenInOrder) {
        if (!first)
            writer.raw(',');
        first = false;
        writer.key(id);
        writer.unsignedInteger(count);
    }
    writer.raw('}');
    writer.raw(',');
    writer.key("version");
    writer.integer(version);
    writer.raw(',');
    writer.key("written");
    writer.integer(written);
    writer.raw('}');
}

std::string SyncDocument::text() const
{
    std::vector<const SyncItem*> order;
    order.reserve(items.size());
    for (const SyncItem& item : items)
        order.push_back(&item);
    QByteArray out;
    JSONTextWriter writer(out);
    write(writer, order);
    return out.toStdString();
}

SyncDocument SyncDocument::read(JSONValue&& value)
{
    JSONValue::Object& object = objectOf(value, "document");
    SyncDocument document;
    document.format = readText(object, "format");
    document.version = readSigned(required(object, "version"), "version");
    JSONValue::Object& device = objectOf(required(object, "device"), "device");
    document.device.id = readText(device, "id");
    document.device.name = readText(device, "name");
    document.device.platform = readText(device, "platform");
    document.device.app = readText(device, "app");
    document.counter = readUnsigned(required(object, "counter"), "counter");
    document.written = readSigned(required(object, "written"), "written");
    for (auto& [id, count] : objectOf(required(object, "seen"), "seen"))
        document.seen.emplace(QString::fromUtf8(id.data(), qsizetype(id.size())), readUnsigned(count, "seen"));
    JSONValue::Array* items = required(object, "items").array();
    if (items == nullptr)
        failKey("items");
    document.items.reserve(items->size());
    for (JSONValue& item : *items)
        document.items.push_back(SyncItem::read(std::move(item)));
    return document;
}

SyncDocument SyncDocument::parse(std::string_view utf8) { return read(JSONValue::parse(utf8)); }

const QSet<QString>& SyncItemType::copiedOnConflict()
{
    static const QSet<QString> types{session, credential, macro, tunnel};
    return types;
}

} // namespace kol
