#pragma once

#include <QString>

namespace speech {

// The spoken times. Each call reads the program's clock (platform::Now) and the speech
// language (JapaneseSpeech) anew; nothing is kept between calls.

// The time signal: hour and minute, "ちょうど" on the full hour in Japanese.
QString TimeSignalText();
// The current time with seconds, for the Time tile.
QString TimeNowText();

// Expands a Japanese template: "\V" the product name, "\AM/PM" 午前 or 午後 (and a 12-hour
// "\H"), "\H" the hour with 時, "\M" the minute with 分 (or ちょうど on the full hour when the
// template says no seconds), "\S" the second with 秒. Numbers without leading zeros.
QString TimeFormatJa(const QString& Template);

// Formats the clock's time with an English date-time pattern: "\V" becomes the product
// name; text in double or single quotes is copied without the quotes; "h", "n", "s" are
// hour, minute and second (doubled: two digits); "am/pm" gives am or pm in the letter case
// written and puts every hour on the 12-hour clock; ":" is the time separator; any other
// character is copied.
QString TimeFormatEn(const QString& Template);

}  // namespace speech
