#pragma once
// The state of one open palette: the typed text, its sections, the selected entry and the
// catalogue. Every change of the text recomputes the sections and selects the first row again.

#include "palette/PaletteEngine.h"

#include <QObject>

namespace kol {

class PaletteModel : public QObject {
    Q_OBJECT
public:
    explicit PaletteModel(const PaletteCatalog& catalog = {}, const QString& text = {}, QObject* parent = nullptr);

    const QString& text() const { return text_; }
    // A different text refreshes; the same text again changes nothing, the selection included.
    void setText(const QString& text);

    const PaletteCatalog& catalog() const { return catalog_; }
    // Does not refresh: whoever replaces the catalogue refreshes afterwards.
    void setCatalog(const PaletteCatalog& catalog);

    const QList<PaletteSection>& sections() const { return sections_; }
    const std::optional<QString>& selectedID() const { return selectedID_; }
    void setSelectedID(const std::optional<QString>& id);

    // The rows of all sections, in the order the selection moves.
    QList<PaletteRow> rows() const;
    std::optional<PaletteItem> selectedItem() const;

    void refresh();
    // Moves the selection by `step` rows, wrapping around at both ends.
    void move(int step);

Q_SIGNALS:
    void textChanged();
    void sectionsChanged();
    void selectionChanged();

private:
    PaletteCatalog catalog_;
    PaletteIndex index_;
    PaletteEngine::SessionSearch search_;
    QString text_;
    QList<PaletteSection> sections_;
    std::optional<QString> selectedID_;
};

} // namespace kol
