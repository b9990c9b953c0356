// Texts dropped on a shared folder come from any program's drag: sorting any lines must keep only
// shared sessions of this folder and personal sessions of the store, in the dropped order, and the
// verdict must follow the rights that each list needs.
#include "model/Json.h"
#include "team/TeamFolderActionRules.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;
using namespace kol::TeamFolderActionRules;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192 || size < 1)
        return 0;
    // The first byte picks the member's rights; the rest is the dropped text, one id per line.
    const std::uint8_t pick = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString folder = QStringLiteral("0123456789abcdef0123456789abcdef");
    QList<Session> store;
    for (const char* id : {"aaaaaaaa-0000-4000-8000-00000000000a", "bbbbbbbb-0000-4000-8000-00000000000b"}) {
        Session s;
        s.id = QUuid::fromString(QLatin1String(id));
        store.append(s);
    }

    const Dropped dropped = sortDrop(lines, folder, store);
    if (dropped.move.size() + dropped.share.size() > lines.size())
        std::abort();
    for (const QUuid& id : dropped.move) {
        if (!lines.contains(QStringLiteral("kolteam:") + folder + QLatin1Char(':') + json::uuidText(id), Qt::CaseInsensitive))
            std::abort();
    }
    for (const Session& s : dropped.share) {
        if (!store.contains(s))
            std::abort();
    }

    TeamMember me;
    me.role = TeamRole::member;
    me.rights = QStringList();
    if (pick & 1)
        me.rights->append(QStringLiteral("edit"));
    if (pick & 2)
        me.rights->append(QStringLiteral("create"));
    const DropVerdict v = verdict(dropped, me);
    const bool nothing = dropped.move.isEmpty() && dropped.share.isEmpty();
    const bool allowed = (dropped.move.isEmpty() || (pick & 1)) && (dropped.share.isEmpty() || (pick & 2));
    if ((v == DropVerdict::refused) != nothing || (!nothing && (v == DropVerdict::accepted) != allowed))
        std::abort();
    return 0;
}
