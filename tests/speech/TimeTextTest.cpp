/*
 * Tests the four time-text producers with the clock pinned through the EnvironmentGuard's Now.
 * ExpectShapes runs one producer at each given time twice, with JapaneseSpeech on and then off, so
 * every case checks both languages at the same instant. The template and pattern tests call the
 * Japanese and English formatters directly on a table of cases. TearDown clears the language flag.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "platform/Environment.h"
#include "platform/Folders.h"
#include "speech/SpBase.h"
#include "speech/TimeText.h"

namespace {

using namespace speech;

struct Shape {
    QTime time;
    QString japanese;
    QString english;
};

class TimeTextTest : public ::testing::Test {
protected:
    // ExpectShapes leaves the flag false, but a failed EXPECT does not stop the loop, so the flag
    // is reset here anyway.
    void TearDown() override { JapaneseSpeech = false; }

    // The clock stands still at the given local time of an ordinary day.
    void ClockAt(int hour, int minute, int second, int msec = 0) {
        // The date is fixed; only the time of day matters to the producers.
        system->Now = QDateTime(QDate(2026, 12, 13), QTime(hour, minute, second, msec));
    }

    // Takes a plain function pointer so that both producers share one loop.
    void ExpectShapes(QString (*produce)(), const std::vector<Shape>& shapes);

    platform::EnvironmentGuard system;
};

void TimeTextTest::ExpectShapes(QString (*produce)(), const std::vector<Shape>& shapes) {
    for (const Shape& s : shapes) {
        // Labels every failure in the loop with the clock time that caused it.
        SCOPED_TRACE(s.time.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString());
        ClockAt(s.time.hour(), s.time.minute(), s.time.second(), s.time.msec());
        JapaneseSpeech = true;
        EXPECT_EQ(produce(), s.japanese);
        JapaneseSpeech = false;
        EXPECT_EQ(produce(), s.english);
    }
}

// Seconds are ignored: 15:00:07 still counts as the full hour (ちょうど), and 23:59:59.999 reads
// 11:59, not midnight. Japanese counts 0 to 11 with 午前 or 午後, while English pads to two digits and
// says 12 for hour 0.
TEST_F(TimeTextTest, TimeSignalSaysHourAndMinuteWithChoudoOnTheFullHour) {
    ExpectShapes(
        TimeSignalText,
        {
            {QTime(15, 0, 7), QStringLiteral("コエモリ が 午後 3時 ちょうど を，おつたえします。"),
             QStringLiteral("The time is pm 03:00.")},
            {QTime(9, 30, 0), QStringLiteral("コエモリ が 午前 9時 30分 を，おつたえします。"),
             QStringLiteral("The time is am 09:30.")},
            {QTime(0, 5, 0), QStringLiteral("コエモリ が 午前 0時 5分 を，おつたえします。"),
             QStringLiteral("The time is am 12:05.")},
            {QTime(12, 0, 0), QStringLiteral("コエモリ が 午後 0時 ちょうど を，おつたえします。"),
             QStringLiteral("The time is pm 12:00.")},
            // The last moments of the day, and milliseconds that must not round up.
            {QTime(23, 59, 59, 999),
             QStringLiteral("コエモリ が 午後 11時 59分 を，おつたえします。"),
             QStringLiteral("The time is pm 11:59.")},
            {QTime(0, 0, 0), QStringLiteral("コエモリ が 午前 0時 ちょうど を，おつたえします。"),
             QStringLiteral("The time is am 12:00.")},
        });
}

// Minutes are always spoken here, so 15:00:07 gives 0分 instead of ちょうど. The 900 ms at 11:59:59 do
// not tip the time into the afternoon.
TEST_F(TimeTextTest, CurrentTimeSaysSecondsAndZeroMinutes) {
    ExpectShapes(TimeNowText,
                 {
                     {QTime(15, 0, 7), QStringLiteral("ただいま 午後 3時 0分 7秒 です。"),
                      QStringLiteral("The time is pm 03:00:07.")},
                     {QTime(21, 45, 30), QStringLiteral("ただいま 午後 9時 45分 30秒 です。"),
                      QStringLiteral("The time is pm 09:45:30.")},
                     {QTime(11, 59, 59, 900), QStringLiteral("ただいま 午前 11時 59分 59秒 です。"),
                      QStringLiteral("The time is am 11:59:59.")},
                 });
}

TEST_F(TimeTextTest, JapaneseTemplates) {
    struct Case {
        const char* name;
        QTime time;
        QString templ;
        QString expected;
    };
    // These cases show the template rules. \M gives ちょうど on the full hour unless \S appears
    // anywhere in the template. \H counts to 23 unless \AM/PM is present, so 13:07 becomes 1時.
    // Each occurrence is replaced, and lower-case forms are left as text. In \\H the first
    // backslash stays and the second starts \H, giving \13時.
    const Case cases[] = {
        {"without am/pm the hour runs to 23", QTime(15, 0, 7), QStringLiteral("\\H \\M"),
         QStringLiteral("15時 ちょうど")},
        {"midnight without am/pm", QTime(0, 5, 0), QStringLiteral("\\H\\M"),
         QStringLiteral("0時5分")},
        {"seconds anywhere keep the zero minutes", QTime(8, 0, 0), QStringLiteral("\\S \\M \\H"),
         QStringLiteral("0秒 0分 8時")},
        {"every occurrence, name included", QTime(13, 7, 9),
         QStringLiteral("\\V\\V \\AM/PM\\AM/PM \\H\\H"),
         QStringLiteral("コエモリコエモリ 午後午後 1時1時")},
        {"placeholders are case-sensitive", QTime(13, 7, 9),
         QStringLiteral("\\h \\m \\s \\am/pm \\v"), QStringLiteral("\\h \\m \\s \\am/pm \\v")},
        {"other backslashes stay", QTime(13, 7, 9), QStringLiteral("\\X \\\\H"),
         QStringLiteral("\\X \\13時")},
        {"empty", QTime(13, 7, 9), QString(), QString()},
    };
    for (const Case& c : cases) {
        ClockAt(c.time.hour(), c.time.minute(), c.time.second());
        EXPECT_EQ(TimeFormatJa(c.templ), c.expected) << c.name;
    }
}

TEST_F(TimeTextTest, EnglishPatterns) {
    struct Case {
        const char* name;
        QTime time;
        QString pattern;
        QString expected;
    };
    // These cases show the pattern rules. Doubled letters pad to two digits. am/pm anywhere
    // switches to 12-hour, so hour 0 reads 12, and its letters copy the case as written. Text
    // inside double or single quotes is copied as is: a quoted am/pm does not switch the hour, and
    // an unclosed quote runs to the end. \V is still replaced inside quotes.
    const Case cases[] = {
        {"without am/pm the hour runs to 23", QTime(15, 4, 5), QStringLiteral("hh:nn:ss"),
         QStringLiteral("15:04:05")},
        {"single letters have no leading zero", QTime(9, 4, 5), QStringLiteral("h:n:s"),
         QStringLiteral("9:4:5")},
        {"am/pm after the hour still makes it 12-hour", QTime(0, 4, 5), QStringLiteral("h am/pm"),
         QStringLiteral("12 am")},
        {"letter case as written", QTime(13, 0, 0), QStringLiteral("AM/PM Am/Pm"),
         QStringLiteral("PM Pm")},
        {"letter case as written, morning", QTime(1, 0, 0), QStringLiteral("AM/PM aM/pm"),
         QStringLiteral("AM aM")},
        {"quoted am/pm is text and leaves the hour alone", QTime(13, 0, 0),
         QStringLiteral("\"am/pm\" hh"), QStringLiteral("am/pm 13")},
        {"single quotes too", QTime(13, 0, 0), QStringLiteral("'hh' hh"), QStringLiteral("hh 13")},
        {"an unclosed quote runs to the end", QTime(13, 0, 0), QStringLiteral("hh \"nn"),
         QStringLiteral("13 nn")},
        {"the name", QTime(13, 0, 0), QStringLiteral("\"\\V is \"hh"),
         QStringLiteral("KO-EH-MORI. is 13")},
        {"other characters stay", QTime(13, 0, 0), QStringLiteral("[x] ."),
         QStringLiteral("[x] .")},
        {"empty", QTime(13, 0, 0), QString(), QString()},
    };
    for (const Case& c : cases) {
        ClockAt(c.time.hour(), c.time.minute(), c.time.second());
        EXPECT_EQ(TimeFormatEn(c.pattern), c.expected) << c.name;
    }
}

}  // namespace
