#pragma once
// What the changed-host-key sheet says and offers for one change: plain rules, tested without
// widgets; the sheet only lays them out.

#include "credentials/HostKeyChange.h"

#include <QList>
#include <QString>

namespace kol::HostKeyChangeText {

struct Note {
    enum class Style { plain, secondary, warning };
    Style style = Style::plain;
    QString text;
    bool operator==(const Note&) const = default;
};

// The example of a wildcard host pattern in the note about lines that are never removed.
inline constexpr auto wildcardExample = "*.exemple.fr";

QString title(const HostKeyChange& change);
QString explanation(const HostKeyChange& change);
// "SHA256:… (ED25519)", the bare fingerprint without a key type, or nothing.
std::optional<QString> fingerprint(const std::optional<QString>& fingerprint, const std::optional<QString>& keyType);
// The file notes in the order shown; paths with the home folder written "~".
QList<Note> fileNotes(const HostKeyChange& change, const QString& home);
// The accept button is offered only when there is something to remove.
bool canAccept(const HostKeyChange& change);
// The label of the fingerprint the server presents now, and what to do about it.
QString nowLabel();
QString advice();
// The whole change in a few lines of text, for a place without the sheet (a tunnel's row): what
// changed, the fingerprint presented, and last how to check it and go on.
QString summary(const HostKeyChange& change);
QString confirmationTitle();
QString confirmationMessage(const HostKeyChange& change);

} // namespace kol::HostKeyChangeText
