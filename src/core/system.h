// Process-wide helpers: the SD card that holds the document archive, the
// archive's path and the usable room on the card, diagnostic lines, and
// text forms of times and bytes. Every check and command goes through the
// platform layer.
#pragma once

#include <cstdint>
#include <string>

// Fixed names of the card.
constexpr const char* kSdCardDevice = "/dev/mmcblk0p1";
constexpr const char* kSdMountPoint = "/mnt/sd/";
constexpr const char* kArchiveFileName = "S0XU58GK";
constexpr const char* kSdMountCommand = "mount -t vfat /dev/mmcblk0p1 /mnt/sd/ -o sync";

// Whether the card's block device exists.
bool sdCardPresent();
// Whether the mount point exists.
bool mountPointExists();
// Whether a file system is mounted on the mount point.
bool sdCardMounted();
// Mounts the card unless it already is; writes one diagnostic line and
// returns false when there is no card, no mount point or the mount failed.
bool mountSdCard();
// "/mnt/sd/S0XU58GK" while the card is mounted, otherwise empty.
std::string archivePath();
// Room for the archive: 8/10 of the bytes available on the card (integer
// steps), 0 when not mounted.
uint64_t sdUsableBytes();

// One diagnostic line on standard output, in one write so that the lines of
// the two threads never split each other.
void logLine(const std::string& line);

// The time (seconds since the epoch) in local time, formatted with strftime.
std::string formatTime(int64_t t, const std::string& format);
// Two upper-case hex digits per byte, no separators.
std::string hexText(const std::string& bytes);
