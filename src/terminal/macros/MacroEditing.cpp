#include "terminal/macros/MacroEditing.h"

#include <cmath>
#include <limits>

namespace kol {

namespace {

int hexValue(QChar character)
{
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

QString MacroEditing::escape(const QString& text)
{
    QString field;
    field.reserve(text.size());
    for (const char32_t scalar : text.toUcs4()) {
        switch (scalar) {
        case 0x09: field += QLatin1String("\\t"); break;
        case 0x0A: field += QLatin1String("\\n"); break;
        case 0x0D: field += QLatin1String("\\r"); break;
        case 0x1B: field += QLatin1String("\\e"); break;
        case 0x5C: field += QLatin1String("\\\\"); break;
        default:
            if (scalar < 0x20 || scalar == 0x7F)
                field += QStringLiteral("\\x%1").arg(uint(scalar), 2, 16, QLatin1Char('0'));
            else
                field += QString::fromUcs4(&scalar, 1);
        }
    }
    return field;
}

QString MacroEditing::unescape(const QString& field)
{
    // Walked code unit by code unit, not by user-perceived character: a combining mark typed after
    // an escape must not glue itself to the backslash or the letter, or the text escape() shows
    // would no longer read back as the step's text. Every character of the notation is ASCII, so
    // surrogate pairs pass through untouched.
    QString text;
    text.reserve(field.size());
    const qsizetype size = field.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = field.at(i);
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        if (i + 1 == size) {
            text += c;
            break;
        }
        const char16_t next = field.at(i + 1).unicode();
        switch (next) {
        case u'r': text += QChar(0x0D); break;
        case u'n': text += QChar(0x0A); break;
        case u't': text += QChar(0x09); break;
        case u'e': text += QChar(0x1B); break;
        case u'\\': text += QLatin1Char('\\'); break;
        case u'x':
            if (i + 3 < size && hexValue(field.at(i + 2)) >= 0 && hexValue(field.at(i + 3)) >= 0) {
                text += QChar(char16_t(hexValue(field.at(i + 2)) * 16 + hexValue(field.at(i + 3))));
                i += 3;
                continue;
            }
            // "\x" without two hexadecimal digits: kept exactly as typed.
            [[fallthrough]];
        default:
            text += c;
            text += field.at(i + 1);
        }
        ++i;
    }
    return text;
}

void MacroEditing::insert(const MacroStep& step)
{
    qsizetype at = macro_.steps.size();
    if (selection_) {
        for (qsizetype i = 0; i < macro_.steps.size(); ++i) {
            if (macro_.steps.at(i).id == *selection_) {
                at = i + 1;
                break;
            }
        }
    }
    macro_.steps.insert(at, step);
    selection_ = step.id;
}

void MacroEditing::deleteSelected()
{
    if (!selection_)
        return;
    const QUuid id = *selection_;
    macro_.steps.removeIf([&](const MacroStep& step) { return step.id == id; });
    selection_.reset();
}

void MacroEditing::move(qsizetype from, qsizetype to)
{
    const qsizetype count = macro_.steps.size();
    if (from < 0 || from >= count || to < 0 || to > count || to == from || to == from + 1)
        return;
    const MacroStep step = macro_.steps.takeAt(from);
    macro_.steps.insert(to > from ? to - 1 : to, step);
}

qint64 MacroEditing::scaled(qint64 milliseconds, double factor)
{
    const double product = std::trunc(double(milliseconds) * factor);
    if (!(product > 0))
        return 0; // negative, zero or not a number
    // 2^63 is exactly representable; anything at or above it no longer fits.
    if (product >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    return qint64(product);
}

void MacroEditing::scaleSleeps(double factor)
{
    for (MacroStep& step : macro_.steps)
        if (step.kind == MacroStep::Kind::sleep)
            step.milliseconds = scaled(step.milliseconds, factor);
}

bool MacroEditing::canSave() const
{
    for (const QChar c : macro_.name)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return true;
    return false;
}

void MacroEditing::setText(qsizetype index, const QString& field)
{
    if (index >= 0 && index < macro_.steps.size())
        macro_.steps[index].text = unescape(field);
}

void MacroEditing::setPause(qsizetype index, qint64 milliseconds)
{
    if (index >= 0 && index < macro_.steps.size())
        macro_.steps[index].milliseconds = milliseconds;
}

} // namespace kol
