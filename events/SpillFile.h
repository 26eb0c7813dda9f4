// The file the event log's full blocks go to: private to the process and
// gone with it (no name in any folder, mode 0600), on a disk rather than in
// memory where it can.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a spill file goes: $XDG_CACHE_HOME, else ~/.cache, else /var/tmp;
// of those that are there or can be made, the first that is not held in
// memory (a tmpfs), else the first of them at all.
std::vector<QString> SpillFolders();

class TSpillFile {
public:
    TSpillFile() = default;
    ~TSpillFile();
    TSpillFile(const TSpillFile &) = delete;
    TSpillFile &operator=(const TSpillFile &) = delete;

    // Opens a new file in the first of Folders that takes one (a folder
    // held in memory only when no other does); false with Words, the
    // system's, otherwise.
    bool Open(const std::vector<QString> &Folders, QString &Words);
    bool IsOpen() const noexcept { return FFd >= 0; }
    int Descriptor() const noexcept { return FFd; }
    // Writes Data at Offset, all of it or nothing that counts.
    bool Write(std::uint64_t Offset, std::string_view Data, QString &Words) const;
    // Reads Size bytes at Offset, from any thread.
    bool Read(std::uint64_t Offset, std::size_t Size, std::string &Out) const;

private:
    int FFd = -1;
};
