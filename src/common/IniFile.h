#pragma once

#include <QString>
#include <memory>
#include <stdexcept>

namespace common {

// A write to an INI file failed; what() names the file.
class IniWriteError : public std::runtime_error {
public:
    IniWriteError(const QString& fileName, const QString& reason);
    const QString& FileName() const { return fileName_; }

private:
    QString fileName_;
};

// An INI file with the rules of the Windows profile functions, which files copied from the
// Windows program rely on:
// - section and key names match without regard to case; the first of duplicates wins;
// - strings are read trimmed (characters up to U+0020), with one pair of enclosing quotes
//   (' or ") removed, cut at 2047 characters;
// - integers are decimal, or hexadecimal after "0x" (when longer than two characters) or "$";
//   text that is no number gives the caller's default; Booleans are integers, 0 = false;
// - a write replaces the key's line in place, adds a missing key after the last line of its
//   section and a missing section at the end of the file, and leaves every other line
//   byte for byte as it was; nothing is ever deleted;
// - a new file is UTF-8; a file with a UTF-16 byte-order mark stays UTF-16.
// Every call sees the file as it is on disk: the file is parsed once and again only when it
// has changed since (its size, time stamps or inode differ), so a large file costs one parse
// per object, not one per key. Only a regular file is read; anything else at the path (a
// folder, a FIFO, a device) counts as a file that cannot be read, and is never written over.
// A write reaches the file at once, saved so that a failure leaves the old file whole
// (common::SaveFileSafely); between BeginUpdate and EndUpdate the writes are held and saved
// together, in one pass over the file.
class IniFile {
public:
    explicit IniFile(QString fileName);
    // A copy names the same file and parses it afresh; held writes are not copied.
    IniFile(const IniFile& other);
    IniFile& operator=(const IniFile& other);
    IniFile(IniFile&&) noexcept;
    IniFile& operator=(IniFile&&) noexcept;
    ~IniFile();

    const QString& FileName() const { return fileName_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Throw IniWriteError when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // Writes after BeginUpdate are held (reads see them) until the matching EndUpdate saves
    // them all at once; EndUpdate throws IniWriteError when that save fails, and then none of
    // them is in the file. Writes held when the object goes away are dropped. Calls nest.
    void BeginUpdate();
    void EndUpdate();

    // The longest string a read returns.
    static constexpr int kMaxValueLength = 2047;

private:
    struct State;
    State& Current() const;
    void Save(State& state);

    QString fileName_;
    std::unique_ptr<State> state_;
};

// The integer forms of the INI rules; false when text is no number that fits 32 bits.
bool IniParseInteger(const QString& text, int* value);

}  // namespace common
