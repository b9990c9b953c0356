#pragma once
// What a terminal program printed, made readable for the parsers that look for ssh's messages in
// it: carriage returns, control sequences (colours, cursor moves) and operating-system commands
// (titles) are taken out, so words that a sequence split are whole again.

#include <QString>

namespace kol::TerminalOutputText {

QString withoutEscapes(const QString& output);

} // namespace kol::TerminalOutputText
