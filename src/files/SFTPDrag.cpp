/*
 * Turns a dragged selection into JSON text and back. Encoding writes one compact object; decoding
 * splits the bytes at line feeds, checks each line on its own and folds the matching ones into a
 * single payload. The overload taking MIME data only fetches the bytes and hands them to the byte
 * decoder.
 */
#include "files/SFTPDrag.h"

#include <QMimeData>
#include <nlohmann/json.hpp>

namespace kol::SFTPDrag {

const QString type = QStringLiteral("application/x-kolvenmark-sftp-entries");

namespace {

std::optional<Payload> decodeLine(const QByteArray& line)
{
    // With exceptions off, malformed text yields a discarded value, which the object test below
    // rejects.
    const nlohmann::json json = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto id = json.find("modelID");
    const auto directory = json.find("directory");
    const auto names = json.find("names");
    if (id == json.end() || directory == json.end() || names == json.end() || !id->is_string()
        || !directory->is_string() || !names->is_array())
        return std::nullopt;
    Payload payload;
    payload.modelID = QUuid::fromString(QString::fromStdString(id->get<std::string>()));
    // Malformed UUID text parses to a null UUID, so this drops the line.
    if (payload.modelID.isNull())
        return std::nullopt;
    payload.directory = QString::fromStdString(directory->get<std::string>());
    for (const nlohmann::json& name : *names) {
        // One non-string name rejects the whole line, never just that name.
        if (!name.is_string())
            return std::nullopt;
        payload.names << QString::fromStdString(name.get<std::string>());
    }
    return payload;
}

} // namespace

QByteArray encode(const Payload& payload)
{
    nlohmann::json names = nlohmann::json::array();
    for (const QString& name : payload.names)
        names.push_back(name.toStdString());
    const nlohmann::json json = {
        {"modelID", payload.modelID.toString(QUuid::WithoutBraces).toUpper().toStdString()},
        {"directory", payload.directory.toStdString()},
        {"names", names},
    };
    // Without an indent, dump() stays on one line and escapes line feeds inside names, so decode's
    // split cannot cut a record.
    return QByteArray::fromStdString(json.dump());
}

std::optional<Payload> decode(const QByteArray& data)
{
    if (data.size() > maxBytes)
        return std::nullopt;
    std::optional<Payload> result;
    for (const QByteArray& line : data.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<Payload> payload = decodeLine(line);
        if (!payload)
            continue;
        // Lines A:[x], B:[y], A:[x,z] give A:[x,x,z].
        if (!result)
            result = payload;
        else if (payload->modelID == result->modelID && payload->directory == result->directory)
            result->names += payload->names;
    }
    return result;
}

std::optional<Payload> decode(const QMimeData* data)
{
    if (!data || !data->hasFormat(type))
        return std::nullopt;
    return decode(data->data(type));
}

} // namespace kol::SFTPDrag
