/*
 * Turns the session's packets into table rows without copying them: a row is an index into the
 * session's list, and cell text, label and icon are worked out when the view asks. Whoever owns
 * the model calls update() after the session or the search has changed; it either adds rows for
 * the new tail or starts again. rowOf() and idAt() translate between rows and packet ids, so a
 * selection can be kept by id while the rows are rebuilt.
 */
#include "ui/tools/PacketTableModel.h"

#include "platform/SymbolIcons.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <array>

namespace kol {

// The session is held by reference and must outlive the model. There are no rows until the first
// update().
PacketTableModel::PacketTableModel(const CaptureSession& session, QObject* parent)
    : QAbstractTableModel(parent), session_(session)
{
}

// Lower-cases the packet's side only, so a search holding a capital letter would match nothing in
// these fields. An empty search lets through each packet.
bool PacketTableModel::matches(const DecodedPacket& p, const QString& search)
{
    return search.isEmpty() || p.info.toLower().contains(search) || p.source.toLower().contains(search)
        || p.destination.toLower().contains(search) || p.service.toLower().contains(search)
        || p.name.value_or(QString()).toLower().contains(search);
}

void PacketTableModel::update(const QString& search)
{
    const QList<DecodedPacket>& packets = session_.packets();
    // Appending is right only if the rows already made still hold: same search, same generation,
    // and a list no shorter than what was scanned. Otherwise old indices could point at other
    // packets.
    if (started_ && search == search_ && session_.generation() == generation_ && packets.size() >= scanned_) {
        appendFrom(scanned_);
        return;
    }
    beginResetModel();
    started_ = true;
    search_ = search;
    generation_ = session_.generation();
    rows_.clear();
    scanned_ = 0;
    for (qsizetype i = 0; i < packets.size(); ++i)
        if (matches(packets[i], search_))
            rows_.append(i);
    scanned_ = packets.size();
    endResetModel();
}

void PacketTableModel::appendFrom(qsizetype first)
{
    const QList<DecodedPacket>& packets = session_.packets();
    QList<qsizetype> added;
    for (qsizetype i = first; i < packets.size(); ++i)
        if (matches(packets[i], search_))
            added.append(i);
    // Counts the packets that failed the search too, so the next call does not test them again.
    scanned_ = packets.size();
    if (added.isEmpty())
        return;
    // Qt wants the inclusive last row, announced before rows_ changes: 5 rows and 3 new ones give
    // 5 to 7.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + added.size() - 1));
    rows_.append(added);
    endInsertRows();
}

int PacketTableModel::rowOf(int64_t id) const
{
    // Rows follow arrival order, and ids grow with it.
    const QList<DecodedPacket>& packets = session_.packets();
    // Finds the first row whose id is not below the wanted one. With ids 2, 5 and 9 shown, asking
    // for 6 lands on 9, which differs, so the answer is -1.
    const auto it = std::lower_bound(rows_.cbegin(), rows_.cend(), id,
                                     [&](qsizetype i, int64_t wanted) { return packets[i].id < wanted; });
    return it != rows_.cend() && packets[*it].id == id ? int(it - rows_.cbegin()) : -1;
}

int64_t PacketTableModel::idAt(int row) const
{
    const qsizetype i = rows_.value(row, -1);
    return i >= 0 && i < session_.packets().size() ? session_.packets()[i].id : -1;
}

QString PacketTableModel::transportText(DecodedPacket::Transport transport)
{
    switch (transport) {
    case DecodedPacket::Transport::tcp: return QStringLiteral("TCP");
    case DecodedPacket::Transport::udp: return QStringLiteral("UDP");
    case DecodedPacket::Transport::icmp: return QStringLiteral("ICMP");
    case DecodedPacket::Transport::arp: return QStringLiteral("ARP");
    case DecodedPacket::Transport::other: break;
    }
    return QStringLiteral("Autre");
}

QIcon PacketTableModel::marks(bool failure, bool cleartext)
{
    // Drawn once per combination: the table asks for them on every paint of a row.
    static std::array<std::optional<QIcon>, 4> made;
    // Slots: 0 no mark, 1 cleartext, 2 failure, 3 both. The optional tells "not drawn yet" from
    // the empty icon kept in slot 0.
    std::optional<QIcon>& icon = made[(failure ? 2 : 0) + (cleartext ? 1 : 0)];
    if (icon)
        return *icon;
    QList<QIcon> icons;
    if (failure)
        icons << SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xd7, 0x00, 0x15), 14);
    if (cleartext)
        icons << SymbolIcons::tinted(QStringLiteral("lock.open.fill"), QColor(0xc9, 0x34, 0x00), 14);
    if (icons.size() == 2) {
        QPixmap both(32, 14);
        both.fill(Qt::transparent);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, icons[0].pixmap(14, 14));
        painter.drawPixmap(18, 0, icons[1].pixmap(14, 14));
        painter.end();
        icon = QIcon(both);
    } else {
        icon = icons.value(0);
    }
    return *icon;
}

int PacketTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int PacketTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant PacketTableModel::data(const QModelIndex& index, int role) const
{
    // An index kept from before the session's list shrank gives an empty cell instead of reading
    // past its end.
    const qsizetype i = rows_.value(index.row(), -1);
    if (!index.isValid() || i < 0 || i >= session_.packets().size())
        return {};
    const DecodedPacket& p = session_.packets()[i];
    if (role == idRole)
        return qlonglong(p.id);
    if (role == Qt::DecorationRole && index.column() == info)
        return marks(p.isFailure, p.isCleartext);
    if (role != Qt::DisplayRole)
        return {};
    switch (Column(index.column())) {
    case number: return QString::number(p.id + 1);
    case time: return QString::asprintf("%.3f s", p.time);
    case from: return session_.analysis().label(p.source);
    case to: return session_.analysis().label(p.destination);
    case type: return transportText(p.transport);
    case length: return QString::number(p.originalLength);
    case info: return p.info;
    case columnCount_: break;
    }
    return {};
}

QVariant PacketTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Same order as Column. The texts are looked up in the window's translation context, not one
    // of the model's own.
    static const char* const titles[] = {"N°", "Temps", "De", "Vers", "Type", "Octets", "Ce qui se passe"};
    return section >= 0 && section < columnCount_ ? QCoreApplication::translate("kol::PacketCaptureView", titles[section])
                                                  : QVariant();
}

} // namespace kol
