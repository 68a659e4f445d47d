/*
 * Builds the spoken time strings from templates. The two public text functions choose a Japanese
 * or English template by JapaneseSpeech and pass it to the matching formatter, which reads the
 * clock once through platform::Now. The Japanese formatter replaces backslash tokens one after
 * another. The English one walks the pattern a character at a time, copying quoted runs and
 * turning the am/pm marker and runs of h, n or s into values. HasAmPm scans ahead so the hour is
 * on the 12-hour clock before any digit is written.
 */
#include "speech/TimeText.h"

#include <QTime>

#include "platform/Folders.h"
#include "speech/SpBase.h"

namespace speech {

namespace {

const QString kSignalJa = QStringLiteral("\\V が \\AM/PM \\H \\M を，おつたえします。");
const QString kSignalEn = QStringLiteral("\"The time is \"am/pm hh:nn\".\"");
const QString kNowJa = QStringLiteral("ただいま \\AM/PM \\H \\M \\S です。");
const QString kNowEn = QStringLiteral("\"The time is \"am/pm hh:nn:ss\".\"");

const QString kAmPm = QStringLiteral("am/pm");

bool IsQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

// Whether the pattern holds "am/pm" outside its quoted runs.
bool HasAmPm(const QString& pattern) {
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (IsQuote(pattern[i])) {
            const qsizetype close = pattern.indexOf(pattern[i], i + 1);
            // An unclosed quote makes the rest of the pattern literal, as TimeFormatEn also treats
            // it, so any "am/pm" after it does not count.
            if (close < 0) return false;
            i = close;
        } else if (QStringView(pattern).mid(i).startsWith(kAmPm, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// Two or more letters pad to two digits, so 7 with "nn" gives "07" and with "n" gives "7"; "hhh"
// still gives two digits.
void AppendNumber(QString& out, int value, qsizetype letters) {
    out += letters >= 2 ? QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'))
                        : QString::number(value);
}

}  // namespace

QString TimeSignalText() {
    return JapaneseSpeech ? TimeFormatJa(kSignalJa) : TimeFormatEn(kSignalEn);
}

QString TimeNowText() {
    return JapaneseSpeech ? TimeFormatJa(kNowJa) : TimeFormatEn(kNowEn);
}

QString TimeFormatJa(const QString& Template) {
    const QTime now = platform::Now().time();
    int hour = now.hour();
    QString text = Template;
    text.replace(QStringLiteral("\\V"), QStringLiteral("コエモリ"));
    if (text.contains(QStringLiteral("\\AM/PM"))) {
        text.replace(QStringLiteral("\\AM/PM"),
                     hour < 12 ? QStringLiteral("午前") : QStringLiteral("午後"));
        // Only applies when the marker was present: 15:05 reads 午後 3時 5分, and 12:30 reads 午後 0時.
        if (hour > 11) hour -= 12;
    }
    text.replace(QStringLiteral("\\H"), QString::number(hour) + QStringLiteral("時"));
    // The now template carries \S, so it always says the minute: 9:00:05 gives 0分 5秒, while the
    // signal at 9:00 gives ちょうど.
    if (now.minute() != 0 || text.contains(QStringLiteral("\\S"))) {
        text.replace(QStringLiteral("\\M"), QString::number(now.minute()) + QStringLiteral("分"));
    } else {
        text.replace(QStringLiteral("\\M"), QStringLiteral("ちょうど"));
    }
    text.replace(QStringLiteral("\\S"), QString::number(now.second()) + QStringLiteral("秒"));
    return text;
}

QString TimeFormatEn(const QString& Template) {
    QString pattern = Template;
    pattern.replace(QStringLiteral("\\V"), QStringLiteral("KO-EH-MORI."));
    const QTime now = platform::Now().time();
    const bool twelveHour = HasAmPm(pattern);
    int hour = now.hour();
    if (twelveHour) {
        // Maps 0 to 12 and 13 to 1, so the signal pattern at 14:05 reads "The time is pm 2:05.".
        hour %= 12;
        if (hour == 0) hour = 12;
    }

    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (IsQuote(c)) {
            // An unclosed quote runs to the end of the pattern.
            qsizetype close = pattern.indexOf(c, i + 1);
            if (close < 0) close = pattern.size();
            out += QStringView(pattern).mid(i + 1, close - i - 1);
            // With an unclosed quote close is the size, so i passes the end and the loop stops.
            i = close + 1;
            continue;
        }
        if (QStringView(pattern).mid(i).startsWith(kAmPm, Qt::CaseInsensitive)) {
            // The letters as written: "am/pm" says pm, "AM/PM" says PM.
            out += now.hour() < 12 ? pattern.mid(i, 2) : pattern.mid(i + 3, 2);
            i += kAmPm.size();
            continue;
        }
        const QChar lower = c.toLower();
        if (lower == u'h' || lower == u'n' || lower == u's') {
            qsizetype letters = 1;
            // Counts a run case-insensitively, so "hH" is one two-letter hour field.
            while (i + letters < pattern.size() && pattern[i + letters].toLower() == lower) {
                ++letters;
            }
            const int value = lower == u'h' ? hour : lower == u'n' ? now.minute() : now.second();
            AppendNumber(out, value, letters);
            i += letters;
            continue;
        }
        // ":" is the time separator of the English (United States) format, a colon; every
        // other character stands for itself.
        out += c;
        ++i;
    }
    return out;
}

}  // namespace speech
