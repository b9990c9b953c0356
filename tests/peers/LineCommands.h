#pragma once
// The loop of a peer program a test drives line by line: each line of standard input is a command
// of words, answered by one line on standard output ("error <what>" when the command threw);
// "quit" or the end of input ends it.

#include <QString>
#include <QStringList>

#include <exception>
#include <iostream>
#include <string>

namespace kol::test {

template<class Answer>
void answerLines(Answer&& answer)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words[0] == QLatin1String("quit"))
            break;
        QString reply;
        try {
            reply = answer(words);
        } catch (const std::exception& error) {
            reply = QStringLiteral("error ") + QString::fromUtf8(error.what());
        }
        std::cout << reply.toStdString() << std::endl;
    }
}

} // namespace kol::test
