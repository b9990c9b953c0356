/*
 * Holds the palette's text, sections and selection, and rebuilds the sections through
 * PaletteEngine when the text changes. The selection is kept as an item id and looked up in the
 * current sections when needed.
 */
#include "palette/PaletteModel.h"

namespace kol {

PaletteModel::PaletteModel(const PaletteCatalog& catalog, const QString& text, QObject* parent)
    : QObject(parent), catalog_(catalog), index_(PaletteIndex::of(catalog))
{
    setText(text);
    // setText returns early if the text equals the initial text_, so this call builds the sections
    // in that case.
    refresh();
}

void PaletteModel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    Q_EMIT textChanged();
    refresh();
}

void PaletteModel::setCatalog(const PaletteCatalog& catalog)
{
    catalog_ = catalog;
    // The stored steps belong to the old index and workers may still be reading it, so the search
    // is cleared before index_ is replaced. The sections stay as they are until the next refresh.
    search_.clear();
    index_ = PaletteIndex::of(catalog_);
}

void PaletteModel::setSelectedID(const std::optional<QString>& id)
{
    if (id == selectedID_)
        return;
    selectedID_ = id;
    Q_EMIT selectionChanged();
}

QList<PaletteRow> PaletteModel::rows() const
{
    QList<PaletteRow> all;
    for (const PaletteSection& section : sections_)
        all.append(section.rows);
    return all;
}

std::optional<PaletteItem> PaletteModel::selectedItem() const
{
    if (!selectedID_)
        return std::nullopt;
    for (const PaletteSection& section : sections_) {
        for (const PaletteRow& row : section.rows) {
            if (row.item.id == *selectedID_)
                return row.item;
        }
    }
    return std::nullopt;
}

void PaletteModel::refresh()
{
    sections_ = PaletteEngine::sections(text_, catalog_, index_, search_);
    Q_EMIT sectionsChanged();
    const QList<PaletteRow> all = rows();
    // Each refresh moves the selection to the first row, even if the item selected before is still
    // listed.
    setSelectedID(all.isEmpty() ? std::nullopt : std::optional<QString>(all.first().item.id));
}

void PaletteModel::move(int step)
{
    const QList<PaletteRow> all = rows();
    const qsizetype n = all.size();
    if (n == 0)
        return;
    qsizetype at = -1;
    if (selectedID_) {
        for (qsizetype i = 0; i < n; ++i) {
            if (all[i].item.id == *selectedID_) {
                at = i;
                break;
            }
        }
    }
    // With no selection, or one whose row is gone, any step selects the first row.
    if (at < 0) {
        setSelectedID(all.first().item.id);
        return;
    }
    // Adding n before the second remainder handles negative steps: from row 0 of 5, step -1 gives
    // -1 % 5 = -1, then 4, the last row.
    const qsizetype next = ((at + step) % n + n) % n;
    setSelectedID(all[next].item.id);
}

} // namespace kol
