#pragma once
// The rows of the capture window's packet list: the session's packets that pass the search, in
// arrival order. Cells are made when the table draws them, so a list of 100,000 packets costs a
// row index each; while a capture runs, each new batch appends its rows instead of rebuilding
// the list. Reads the session it is given and never changes it.

#include "tools/capture/CaptureSession.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

namespace kol {

class PacketTableModel : public QAbstractTableModel {
public:
    enum Column { number, time, from, to, type, length, info, columnCount_ };
    // Each cell's packet id, for the selection.
    static constexpr int idRole = Qt::UserRole;

    explicit PacketTableModel(const CaptureSession& session, QObject* parent = nullptr);

    // Follows the session and the search text (already trimmed and lower-cased): packets that
    // arrived since the last call are appended; another content or another search rebuilds the
    // rows.
    void update(const QString& search);
    // The row showing this packet, or -1 when the search hides it (or no packet has that id).
    int rowOf(int64_t id) const;
    int64_t idAt(int row) const;

    static bool matches(const DecodedPacket& packet, const QString& search);
    static QString transportText(DecodedPacket::Transport transport);
    // The failure and cleartext marks of a row, side by side in one cell decoration.
    static QIcon marks(bool failure, bool cleartext);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void appendFrom(qsizetype first);

    const CaptureSession& session_;
    QList<qsizetype> rows_;      // indices into the session's packets, ascending
    qsizetype scanned_ = 0;      // packets of the session already looked at
    quint64 generation_ = 0;
    bool started_ = false;
    QString search_;
};

} // namespace kol
