#pragma once
// One saved connection. Every application file that holds sessions (sessions.json, open tabs,
// archives, sync and team items) stores this same JSON object, so its coding rules are a format.

#include "model/RDPOptions.h"
#include "model/S3Options.h"
#include "model/SessionIcon.h"
#include "model/SessionOptions.h"
#include "model/SessionType.h"

#include <QDateTime>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace kol {

struct Session {
    QUuid id = QUuid::createUuid();
    QString name;
    SessionType type = SessionType::ssh;
    QString folder;    // "/"-separated folder path; "" is the top level
    QString host;      // serial: device path; browser: web address; s3: endpoint host
    qint64 port = 22;  // whoever builds a session gives it defaultPort(type); serial: line speed
    QString username;  // s3: access key identifier
    SSHOptions ssh;
    RDPOptions rdp;
    TerminalOptions terminal;
    QString notes;
    std::optional<QDateTime> lastUsed;
    std::optional<QUuid> credentialID;
    bool ftpSecure = false;
    S3Options s3;
    std::optional<QUuid> startupMacroID;
    double startupMacroDelay = 2.0;  // seconds, kept within 0...120 when read
    std::optional<QString> icon;     // shown only when it is in the icon catalogue
    std::optional<SessionTint> iconTint;

    friend bool operator==(const Session&, const Session&) = default;

    // Missing or null keys take their defaults (the port follows the decoded type). A key of the
    // wrong JSON type, an unknown session type, audio, gateway mode or theme throws DecodeError;
    // an unreadable tint reads as none.
    static Session fromJson(const nlohmann::json& object);
    // Fourteen keys always; "lastUsed", "credentialID", "startupMacroID", "icon" and "iconTint"
    // only when present.
    nlohmann::json toJson() const;

    // Name shown in lists, menus and messages.
    QString displayName() const;
    // Initial title of a tab opened on the session.
    QString tabTitle() const;
    // Symbol drawn beside the session.
    QString symbol() const;
};
// Covers every field, as equality does.
size_t qHash(const Session& session, size_t seed = 0);

} // namespace kol
