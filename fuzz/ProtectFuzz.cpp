// The protected Bouyomi-chan path in Setup.ini: whatever the file holds must never decode to
// a text that this machine did not protect with this key, and a value it did protect must
// come back exactly. The input's lines: the key (empty: the program's key), the plain text,
// then tampering steps applied to the protected value:
//   fN  change digit N to another value     cN  cut the value to N digits
//   dN  delete digit N                      a   append a digit
//   l   turn the letters to lower case      k   unprotect with another key
//   m   unprotect on another machine
// The whole input is also offered as a stored value, which must not decode.

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/MachineId.h"
#include "settings/Protect.h"

namespace {

QString MachineFile(const char* name, const QByteArray& id) {
    const QString path = fuzz::ScratchFolder() + u'/' + QString::fromLatin1(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(id) != id.size()) {
        fuzz::Require(false, "the machine identity file can be written", [&] { return path; });
    }
    return path;
}

void UseMachine(bool other) {
    static const QString here = MachineFile("machine-id", "5f0c7e1d2b3a49c8a6e1f0d9c8b7a6e5\n");
    static const QString elsewhere =
        MachineFile("other-machine-id", "0a1b2c3d4e5f40718293a4b5c6d7e8f9\n");
    fuzz::Machine()->MachineIdFiles = QStringList{other ? elsewhere : here};
}

bool IsUpperHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

QChar OtherDigit(QChar c) {
    static const QString digits = QStringLiteral("0123456789ABCDEF");
    const qsizetype at = digits.indexOf(c.toUpper());
    return digits.at(at < 0 ? 0 : (at + 1) % 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseMachine(false);
    const QString input = fuzz::TextOf(data, size);
    const QString defaultKey = settings::DefaultPathProtectKey();

    // The stored value as it is: nothing decodes but what was protected here.
    fuzz::Require(settings::UnprotectText(input, defaultKey, QStringLiteral("d")) ==
                      (input.isEmpty() ? QStringLiteral("d") : QString()),
                  "a value never protected does not decode", [&] { return fuzz::Escaped(input); });

    const QStringList lines = input.split(u'\n');
    const QString key = lines.value(0).isEmpty() ? defaultKey : lines.value(0);
    const QString plain = lines.value(1);
    const QString steps = lines.value(2);

    const QString value = settings::ProtectText(plain, key);
    fuzz::Require(!value.isEmpty() && value.size() % 2 == 0 && IsUpperHex(value),
                  "a protected value is pairs of upper-case hexadecimal digits");
    fuzz::Require(settings::ProtectText(plain, key) != value,
                  "protecting the same text twice gives two values");
    QString text;
    QString description;
    fuzz::Require(settings::DataUnprotect(value, key, &text, &description) && text == plain &&
                      description == key,
                  "a protected value gives back its text and description",
                  [&] { return fuzz::Escaped(plain); });

    QString tampered = value;
    QString unprotectKey = key;
    bool otherMachine = false;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QChar op = steps.at(i);
        qsizetype j = i + 1;
        while (j < steps.size() && j - i <= 6 && steps.at(j).isDigit()) ++j;
        const qsizetype n = j > i + 1 ? steps.mid(i + 1, j - i - 1).toLongLong() : 0;
        i = j - 1;
        if (op == u'f' && n < tampered.size()) {
            tampered[n] = OtherDigit(tampered.at(n));
        } else if (op == u'c') {
            tampered.truncate(n);
        } else if (op == u'd' && n < tampered.size()) {
            tampered.remove(n, 1);
        } else if (op == u'a') {
            tampered += QChar(char16_t(u'0' + n % 10));
        } else if (op == u'l') {
            tampered = tampered.toLower();
        } else if (op == u'k') {
            unprotectKey = key + u'x';
        } else if (op == u'm') {
            otherMachine = true;
        }
    }
    UseMachine(otherMachine);
    const QString got = settings::UnprotectText(tampered, unprotectKey, QStringLiteral("d"));
    UseMachine(false);
    if (tampered.isEmpty()) {
        fuzz::Require(got == QStringLiteral("d"), "an empty value gives the default");
    } else if (tampered.compare(value, Qt::CaseInsensitive) == 0 && unprotectKey == key &&
               !otherMachine) {
        fuzz::Require(got == plain, "the value decodes whatever the case of its letters");
    } else {
        fuzz::Require(got.isEmpty(), "a tampered value, another key or machine never decodes", [&] {
            return fuzz::Escaped(steps) + QStringLiteral(" gave ") + fuzz::Escaped(got);
        });
    }

    // The hexadecimal form itself: any bytes, either case of digits.
    const QByteArray bytes = plain.toUtf8();
    QByteArray back;
    fuzz::Require(
        settings::HexToBytes(settings::BytesToHex(bytes).toLower(), &back) && back == bytes,
        "bytes survive their hexadecimal form");
    return 0;
}
