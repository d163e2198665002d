/*
 * Turns one downloaded archive into database rows. regMain routes an archive by source to the KOVA
 * path or to the VAN driver. regMainKOVA opens a session and takes a run work folder. It unpacks
 * the archive's top-level .txt files, checking names, sizes, compression ratio and free space, and
 * removing everything written on failure. It sorts the files and registers each in its own
 * transaction through the dispatch table, which picks a RegKOVA reader by file-name prefix. Run
 * folders are reused within a process, and a scoped register observer hears progress in file
 * bytes.
 */
#include "registration/driver.h"

#include <archive.h>
#include <archive_entry.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/error.h"
#include "common/func.h"
#include "common/globals.h"
#include "common/text.h"
#include "registration/ledger.h"
#include "registration/pipeline.h"
#include "registration/regkova.h"
#include "van/vandriver.h"
#include "startup/platform/applog.h"
#include "startup/platform/db.h"

namespace fs = std::filesystem;

namespace velmo {

namespace {
// One process-wide driver, empty until SetVanDriver installs one; while it is empty, VAN archives
// go to regMainVAN instead.
VanDriver& vanDriver() {
  static VanDriver d;
  return d;
}

// The horse basic data always goes to the this-week database: in mode "D" the
// session switches to kova_this.mdb for the file and back afterwards.
void inThisWeek(RegKOVA& s, const std::function<void()>& fn) {
  // In any mode but D the file runs on the open connection; in D the connection is closed,
  // reopened on the T database for the file, then reopened on D, so the session ends where it
  // began.
  if (s.Mode() != "D") return fn();
  s.clsDB();
  s.Mode("T");
  s.conDB(G().gDBDir);
  fn();
  s.clsDB();
  s.Mode("D");
  s.conDB(G().gDBDir);
}

// Previous-run files register into this week's tables and then refresh the past
// results in kova_data.mdb.
void thenPast(RegKOVA& s, const std::function<void()>& pastFn) {
  // Always ends on T. The rows that use it are marked this-week-only, and regMainKOVA skips their
  // readers in mode D, so it only runs in a session that was already in T.
  s.clsDB();
  s.Mode("D");
  s.conDB(G().gDBDir);
  pastFn();
  s.clsDB();
  s.Mode("T");
  s.conDB(G().gDBDir);
}

using Act = std::function<void(RegKOVA&, const std::string&)>;
}  // namespace

// Each row gives the file-name prefixes it matches, whether it registers only outside mode D, and
// the reader to call. Order matters because DispatchFor takes the first match. BAA and BAB stand
// before BA, and TYA and TYB before TY, so a file named BAA01.txt reaches regBAA, not regBA.
// Two-prefix rows send both names to one reader.
const std::vector<DispatchRow>& DispatchTable() {
  static const std::vector<DispatchRow> table = {
      {{"BAA"}, false, [](RegKOVA& s, const std::string& f) { s.regBAA(f); }},
      {{"BAB"}, false, [](RegKOVA& s, const std::string& f) { s.regBAB(f); }},
      {{"BA"}, false, [](RegKOVA& s, const std::string& f) { s.regBA(f); }},
      {{"KAA"}, false, [](RegKOVA& s, const std::string& f) { s.regKAA(f); }},
      {{"KYC"}, false, [](RegKOVA& s, const std::string& f) { s.regKYC(f); }},
      {{"KYD"}, false, [](RegKOVA& s, const std::string& f) { s.regKYD(f); }},
      {{"KYE"}, false, [](RegKOVA& s, const std::string& f) { s.regKYE(f); }},
      {{"KYF"}, false, [](RegKOVA& s, const std::string& f) { s.regKYF(f); }},
      {{"KYG"}, false, [](RegKOVA& s, const std::string& f) { s.regKYG(f); }},
      {{"KTA"}, false, [](RegKOVA& s, const std::string& f) { s.regKTA(f); }},
      {{"KKA"}, true, [](RegKOVA& s, const std::string& f) { s.regKKA(f); }},
      {{"UKA"}, false, [](RegKOVA& s, const std::string& f) { inThisWeek(s, [&] { s.regUKA(f); }); }},
      {{"UKB"}, false, [](RegKOVA& s, const std::string& f) { inThisWeek(s, [&] { s.regUKB(f); }); }},
      {{"UKC"}, false, [](RegKOVA& s, const std::string& f) { inThisWeek(s, [&] { s.regUKC(f); }); }},
      {{"ZEB"}, true, [](RegKOVA& s, const std::string& f) { s.regZEB(f); thenPast(s, [&] { s.regSEBfromZEB(f); }); }},
      {{"ZEC"}, true, [](RegKOVA& s, const std::string& f) { s.regZEC(f); thenPast(s, [&] { s.regSECfromZEC(f); }); }},
      {{"ZKA"}, true, [](RegKOVA& s, const std::string& f) { s.regZKA(f); thenPast(s, [&] { s.regSKAfromZKA(f); }); }},
      {{"ZKB"}, true, [](RegKOVA& s, const std::string& f) { s.regZKB(f); thenPast(s, [&] { s.regSKBfromZKB(f); }); }},
      {{"JOA"}, false, [](RegKOVA& s, const std::string& f) { s.regJOA(f); }},
      {{"OZ"}, true, [](RegKOVA& s, const std::string& f) { s.regOZ(f); s.regOZ2(f); }},
      {{"OW"}, true, [](RegKOVA& s, const std::string& f) { s.regOW(f); s.regOW2(f); }},
      {{"OU"}, true, [](RegKOVA& s, const std::string& f) { s.regOU2(f); }},
      {{"OT"}, true, [](RegKOVA& s, const std::string& f) { s.regOT2(f); }},
      {{"OV"}, false, [](RegKOVA& s, const std::string& f) { s.regOV(f); }},
      {{"TYA"}, false, [](RegKOVA& s, const std::string& f) { s.regTYA(f); }},
      {{"TYB"}, false, [](RegKOVA& s, const std::string& f) { s.regTYB(f); }},
      {{"TY"}, false, [](RegKOVA& s, const std::string& f) { s.regTY(f); }},
      {{"HJA"}, false, [](RegKOVA& s, const std::string& f) { s.regHJA(f); }},
      {{"HJB"}, false, [](RegKOVA& s, const std::string& f) { s.regHJB(f); }},
      {{"HJC"}, false, [](RegKOVA& s, const std::string& f) { s.regHJC(f); }},
      {{"SEB"}, false, [](RegKOVA& s, const std::string& f) { s.regSEB(f); }},
      {{"SEC"}, false, [](RegKOVA& s, const std::string& f) { s.regSEC(f); }},
      {{"SKA"}, false, [](RegKOVA& s, const std::string& f) { s.regSKA(f); }},
      {{"SKB"}, false, [](RegKOVA& s, const std::string& f) { s.regSKB(f); }},
      {{"SRA"}, false, [](RegKOVA& s, const std::string& f) { s.regSRA(f); }},
      {{"CYA"}, false, [](RegKOVA& s, const std::string& f) { s.regCYA(f); }},
      {{"KZA", "KSA"}, true, [](RegKOVA& s, const std::string& f) { s.regKZA(f); }},
      {{"CZA", "CSA"}, true, [](RegKOVA& s, const std::string& f) { s.regCZA(f); }},
      {{"MZA", "MSA"}, true, [](RegKOVA& s, const std::string& f) { s.regMZA(f); }},
  };
  (void)inThisWeek;
  (void)thenPast;
  return table;
}

// Case-sensitive prefix match in table order. A name that matches no prefix gives null, which
// regMainKOVA logs as a kind it cannot register.
const DispatchRow* DispatchFor(const std::string& name) {
  for (const auto& row : DispatchTable())
    for (const auto& p : row.prefixes)
      if (name.compare(0, p.size(), p) == 0) return &row;
  return nullptr;
}

// Collects the first prefix of each row that has no reader.
std::vector<std::string> PendingKinds() {
  std::vector<std::string> r;
  for (const auto& row : DispatchTable())
    if (!row.action) r.push_back(row.prefixes[0]);
  return r;
}

void SetVanDriver(VanDriver driver) { vanDriver() = std::move(driver); }

// Returns -1 when registration failed and 0 when it succeeded. Source J goes to regMainKOVA, and
// source V to the installed VAN driver, or to regMainVAN when none is installed. Any other source
// registers nothing and returns 0.
long regMain(const std::string& archivePath, const std::string& mode, const std::string& source, PreparedArchive* prep) {
  if (source == "J") return regMainKOVA(archivePath, mode, prep) ? -1 : 0;
  if (source == "V") {
    if (!vanDriver()) return regMainVAN(archivePath, mode, prep) != 0 ? -1 : 0;
    return vanDriver()(archivePath, mode) ? -1 : 0;
  }
  return 0;
}

// Shell sort in ascending byte order, with gaps halving from n/2 down to 1. For 5 names the gaps
// are 2 then 1; for 0 or 1 names the first gap is 0 and nothing moves.
void SortPairs(std::vector<std::string>& a) {
  size_t n = a.size();
  for (size_t gap = n / 2; gap >= 1; gap /= 2) {
    for (size_t i = gap; i < n; ++i) {
      std::string t = a[i];
      size_t j = i;
      while (j >= gap && a[j - gap] > t) {
        a[j] = a[j - gap];
        j -= gap;
      }
      a[j] = t;
    }
    if (gap == 1) break;
  }
}

// Cuts the list at its first empty path and at 2001 entries. Pack archives (file names starting
// KO) come first, sorted by file name alone, followed by the rest sorted by full path. Example:
// /b/SEB.lzh, /z/KOVA1.lzh, /a/KOVA2.lzh become KOVA1, KOVA2, SEB.
void OrderArchives(std::vector<std::string>& paths) {
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i].empty()) {
      paths.resize(i);
      break;
    }
  if (paths.size() > 2001) paths.resize(2001);
  std::vector<std::string> packs, others;
  for (auto& p : paths) (text::startsWith(FileNamePart(p), "KO") ? packs : others).push_back(p);
  std::sort(packs.begin(), packs.end(), [](const std::string& a, const std::string& b) { return FileNamePart(a) < FileNamePart(b); });
  std::sort(others.begin(), others.end());
  paths = packs;
  paths.insert(paths.end(), others.begin(), others.end());
}

// ---- unpacking --------------------------------------------------------------------

namespace {
// True when an entry name stays inside the destination folder.
bool safeEntryName(const std::string& name) {
  // Refuses absolute names with either slash and drive-letter names such as C:x.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;  // drive letter
  std::string n = name;
  // Backslashes count as separators, so a name like a\..\b is split into a, .. and b and refused.
  for (char& c : n)
    if (c == '\\') c = '/';
  for (const auto& part : text::split(n, '/'))
    if (part == "..") return false;
  return true;
}
}  // namespace

namespace {
// Reads LHA only, with no compression filter. The handle is returned even when opening failed, and
// both callers free it on every path.
archive* openLha(const std::string& path, int& rc) {
  archive* a = archive_read_new();
  archive_read_support_format_lha(a);
  archive_read_support_filter_none(a);
  rc = archive_read_open_filename(a, path.c_str(), 65536);
  return a;
}
}  // namespace

namespace {
// Free space kept on the work folder's disk after unpacking.
constexpr unsigned long long kFreeSpaceMargin = 32ULL << 20;
// No provider file compresses better than this; a bigger ratio is a bomb.
constexpr unsigned long long kMaxRatio = 1000;

// Gives zero when the file cannot be sized. With an archive size of zero, any entry over 1 MiB
// then fails the ratio check.
unsigned long long fileSizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<unsigned long long>(n);
}

// The entry's size and name checked against the limits; empty when fine.
std::string entryLimitProblem(const std::string& name, long long size, unsigned long long archiveSize) {
  // A configured limit of zero or less turns the per-entry cap off. Entries up to 1 MiB are never
  // held to the ratio. Example: a 2 MiB entry in a 1000-byte archive fails, since 2097152 >
  // 1000000.
  const long long limit = G().gUnpackEntryLimit;
  if (limit > 0 && size > limit)
    return "展開後のサイズ(" + std::to_string(size) + "バイト)が上限(" + std::to_string(limit) + "バイト)を超えています: " + name;
  if (size > (1LL << 20) && static_cast<unsigned long long>(size) > archiveSize * kMaxRatio)
    return "圧縮率が異常です(" + std::to_string(size) + "バイト/書庫" + std::to_string(archiveSize) + "バイト): " + name;
  return {};
}
}  // namespace

// First pass over an archive: every entry readable, its name inside the folder
// and its size within the limits; total is the size of everything unpacked.
static bool scanArchive(const std::string& archivePath, std::string& why, long& number, unsigned long long* total = nullptr) {
  // Sets why and number on failure and leaves total untouched then. On success, every entry's data
  // has been read to its end.
  int rc;
  archive* a = openLha(archivePath, rc);
  if (rc != ARCHIVE_OK) {
    // A zero errno still gives a nonzero number: 1 when the archive cannot be opened, 2 when
    // reading it failed.
    number = archive_errno(a) ? archive_errno(a) : 1;
    why = archive_error_string(a) ? archive_error_string(a) : "LZH書庫として読めません";
    archive_read_free(a);
    return false;
  }
  const unsigned long long archiveSize = fileSizeOf(archivePath);
  unsigned long long sum = 0;
  archive_entry* e = nullptr;
  // Headers with a warning are still checked. The loop ends on EOF or an error, and the check
  // after the loop tells which.
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* p = archive_entry_pathname(e);
    std::string name = p ? p : "";
    // Symbolic and hard links are refused like names that leave the folder.
    bool isLink = archive_entry_filetype(e) == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
    if (!safeEntryName(name) || isLink) {
      archive_read_free(a);
      number = err::UnsafeArchive;
      why = "書庫の外に出るファイル名があるため展開しません: " + name;
      return false;
    }
    // An entry with no recorded size counts as zero here.
    long long size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    std::string problem = entryLimitProblem(name, size, archiveSize);
    if (!problem.empty()) {
      archive_read_free(a);
      number = err::UnpackFailed;
      why = problem;
      return false;
    }
    if (size > 0) sum += static_cast<unsigned long long>(size);
    // The data is read, not skipped, so that a CRC error or a cut archive shows here.
    const void* buf;
    size_t n;
    la_int64_t off;
    while ((rc = archive_read_data_block(a, &buf, &n, &off)) == ARCHIVE_OK) {
    }
    // A data error ends the scan with rc not at EOF, so the check below reports the archive's
    // message.
    if (rc != ARCHIVE_EOF) break;
  }
  if (rc != ARCHIVE_EOF) {
    number = archive_errno(a) ? archive_errno(a) : 2;
    why = archive_error_string(a) ? archive_error_string(a) : "書庫が壊れています";
    archive_read_free(a);
    return false;
  }
  archive_read_free(a);
  if (total) *total = sum;
  return true;
}

// The full check without unpacking; its failure number is dropped.
bool CheckArchive(const std::string& archivePath, std::string& why) {
  long n = 0;
  return scanArchive(archivePath, why, n);
}

// Returns true when unpacking failed; the collected log entries are written in either case.
bool Com_UnLzh(const std::string& archivePath, const std::string& destFolder, const std::string& extension) {
  std::vector<ErrObject> entries;
  const bool failed = UnpackArchive(archivePath, destFolder, extension, entries);
  WriteUnpackLog(entries);
  return failed;
}

void WriteUnpackLog(const std::vector<ErrObject>& entries) {
  // Every entry is logged under Com_UnLzh; the notes for skipped files carry number 0.
  for (const auto& e : entries) WriteLog(e, "Com_UnLzh", false, true);
}

bool UnpackArchive(const std::string& archivePath, const std::string& destFolder, const std::string& extension,
                   std::vector<ErrObject>& entries) {
  // The fixed entry with the number, then one with the reason and the archive.
  auto fail = [&](long n, const std::string& why) {
    // Both entries carry the same number, so the log shows the code twice: once alone, once with
    // the reason and the archive path.
    entries.emplace_back(n, "解凍エラー[" + std::to_string(n) + "]");
    entries.emplace_back(n, why + " [" + archivePath + "]");
    return true;
  };
  int rc;
  archive* a = openLha(archivePath, rc);
  if (rc != ARCHIVE_OK) {
    long n = archive_errno(a) ? archive_errno(a) : 1;
    std::string why = archive_error_string(a) ? archive_error_string(a) : "LZH書庫として読めません";
    archive_read_free(a);
    return fail(n, why);
  }
  // One pass: each entry is checked (name inside the folder, size within the
  // limits and the free space) before it is written, and its data is read
  // whole, so that a CRC error or a cut archive shows; on any failure the files
  // written so far are removed, and the archive unpacks to nothing.
  std::error_code ec;
  // When the free space cannot be read, the space check below is skipped for the whole archive.
  fs::space_info space = fs::space(destFolder, ec);
  const bool knowSpace = !ec;
  const unsigned long long archiveSize = fileSizeOf(archivePath);
  unsigned long long sum = 0;
  std::vector<fs::path> written;
  std::vector<std::string> skipped;  // logged once the archive has unpacked whole
  bool failed = false;
  std::string failMsg;
  long failNumber = 0;
  archive_entry* e = nullptr;
  // Records the failure; every caller breaks out of the entry loop right after.
  auto stop = [&](long number, std::string why) {
    failed = true;
    failNumber = number;
    failMsg = std::move(why);
  };
  // Reads an entry's data to its end without writing it, so that damage still shows and the reader
  // moves on. It returns false on a read error and leaves rc for the check after the loop.
  auto drain = [&]() {
    const void* buf;
    size_t n;
    la_int64_t off;
    while ((rc = archive_read_data_block(a, &buf, &n, &off)) == ARCHIVE_OK) {
    }
    return rc == ARCHIVE_EOF;
  };
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* p = archive_entry_pathname(e);
    const std::string raw = p ? p : "";
    bool isLink = archive_entry_filetype(e) == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
    if (!safeEntryName(raw) || isLink) {
      stop(err::UnsafeArchive, "書庫の外に出るファイル名があるため展開しません: " + raw);
      break;
    }
    const long long size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    std::string problem = entryLimitProblem(raw, size, archiveSize);
    if (!problem.empty()) {
      stop(err::UnpackFailed, problem);
      break;
    }
    if (size > 0) sum += static_cast<unsigned long long>(size);
    // The sum uses header sizes, so the check comes before the entry is written. Example: with 100
    // MiB available, unpacking stops once entries pass 68 MiB, since 32 MiB must stay free.
    if (knowSpace && space.available < sum + kFreeSpaceMargin) {
      stop(err::UnpackFailed, "作業フォルダの空き容量が足りません(空き" + std::to_string(space.available) + "バイト、必要" +
                std::to_string(sum + kFreeSpaceMargin) + "バイト以上): " + destFolder);
      break;
    }
    std::string name = raw;
    for (char& c : name)
      if (c == '\\') c = '/';
    const bool dir = archive_entry_filetype(e) == AE_IFDIR;
    // Only the provider's text files at the top of the archive are registered.
    std::string skip;
    // Files in a subfolder, or whose names do not end with the extension, are read through and
    // noted but not written. The name is lower-cased before the match, so the extension only
    // matches when given in lower case. Directories are read through without a note.
    if (!dir && name.find('/') != std::string::npos)
      skip = "サブフォルダのファイルは登録しません。[" + name + "] [" + archivePath + "]";
    else if (!dir && !text::endsWith(text::toLowerAscii(name), extension))
      skip = "テキストファイルでないため登録しません。[" + name + "] [" + archivePath + "]";
    if (dir || !skip.empty()) {
      if (!drain()) break;
      if (!skip.empty()) skipped.push_back(skip);
      continue;
    }
    // Files land at the top of destFolder, and an existing file of that name is overwritten.
    fs::path target = fs::path(destFolder) / name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      failed = true;
      failMsg = "書き込めません: " + target.string();
      break;
    }
    // Recorded before any data is written, so a failure part-way also removes this file.
    written.push_back(target);
    const void* buf;
    size_t n;
    la_int64_t off;
    long long got = 0;
    while ((rc = archive_read_data_block(a, &buf, &n, &off)) == ARCHIVE_OK) {
      got += static_cast<long long>(n);
      // A header that understates the size is held to the same limits.
      std::string late = entryLimitProblem(name, got, archiveSize);
      if (!late.empty()) {
        stop(err::UnpackFailed, late);
        break;
      }
      // A failed write leaves the loop with rc still OK. The close check below then catches the
      // stream's failure as error 61.
      if (!out.write(static_cast<const char*>(buf), static_cast<std::streamsize>(n))) break;
    }
    if (failed) break;
    // A read error leaves failed unset; the check after the loop reports it with the archive's own
    // message.
    if (rc != ARCHIVE_EOF && rc != ARCHIVE_OK) break;  // the archive's own error, below
    out.close();
    if (!out) {
      stop(61, "書き込めません(ディスクの空きがないか、書き込みが拒否されました): " + target.string());
      break;
    }
  }
  // Reached after a read error in a drain or data loop, or after a header read that was neither OK
  // nor a warning.
  if (!failed && rc != ARCHIVE_EOF) {
    failed = true;
    failMsg = archive_error_string(a) ? archive_error_string(a) : "書庫が壊れています";
  }
  // A number set by stop wins; otherwise the archive's errno is used, or 3 when it has none. A
  // target that could not be opened sets no number, so it takes one of those.
  long number = failNumber ? failNumber : (archive_errno(a) ? archive_errno(a) : 3);
  archive_read_free(a);
  if (failed) {
    // Every file written so far is removed, including one cut off mid-write.
    for (const auto& f : written) fs::remove(f, ec);  // no partial unpacking
    return fail(number, failMsg);
  }
  for (const auto& m : skipped) entries.emplace_back(0, m);
  return false;
}

namespace {

// The start of this process's run folder names.
std::string ownRunPrefix() { return "run" + std::to_string(static_cast<long>(getpid())) + "_"; }

// The run folders this process made and has emptied again, kept for its next
// runs (making and removing a folder costs more than the registration of a
// small file); removed when the process ends.
struct SparedFolders {
  std::mutex m;
  std::vector<std::string> paths;
  // Runs at process exit, when the static in spared() is destroyed. Each path ends with a slash,
  // so parent_path gives the folder itself: /tmp/run123_4/ gives run123_4, which must start with
  // this process's prefix. A forked child has another pid, so it leaves its parent's folders
  // alone.
  ~SparedFolders() {
    // Only this process's own (a child that ends must not take its parent's).
    const std::string mine = ownRunPrefix();
    std::error_code ec;
    for (const auto& p : paths)
      if (fs::path(p).parent_path().filename().string().rfind(mine, 0) == 0) fs::remove_all(p, ec);
  }
};
// One pool per process, guarded by its mutex, because run folders may be made and released from
// more than one thread.
SparedFolders& spared() {
  static SparedFolders s;
  return s;
}

}  // namespace

// Reuses a spared folder of this process under tmp when one is still on disk. Otherwise, when tmp
// differs from the last one swept, it removes run folders of processes that no longer exist. It
// then makes a new folder named from the prefix and a counter. The lock is held throughout, and it
// throws when the folder cannot be made.
RunWorkFolder::RunWorkFolder(const std::string& tmp) {
  static int counter = 0;
  // Folders left by runs that died are cleared once per work folder and process.
  static std::string swept;
  std::error_code ec;
  auto& pool = spared();
  std::lock_guard<std::mutex> lock(pool.m);
  const std::string prefix = AddPathSep(tmp) + ownRunPrefix();
  // Searched from the end, so the most recently spared folder is reused first. A spared path that
  // is no longer a directory is dropped from the pool, and the search goes on.
  for (size_t i = pool.paths.size(); i-- > 0;) {
    if (pool.paths[i].rfind(prefix, 0) != 0) continue;
    path_ = pool.paths[i];
    pool.paths.erase(pool.paths.begin() + static_cast<long>(i));
    if (fs::is_directory(path_, ec)) return;
  }
  if (swept != tmp) {
    for (const auto& d : fs::directory_iterator(tmp, ec)) {
      std::string n = d.path().filename().string();
      if (n.rfind("run", 0) != 0 || !d.is_directory(ec)) continue;
      // atol reads the digits after run and stops at the underscore, so run4521_3 gives 4521. A
      // folder goes only when signal 0 to that pid reports no such process, so folders of living
      // processes and of this one stay.
      long pid = std::atol(n.c_str() + 3);
      if (pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        fs::remove_all(d.path(), ec);
    }
    swept = tmp;
  }
  // The counter only grows, so a new name never repeats one this process used. remove_all clears
  // whatever already sits at that path.
  path_ = prefix + std::to_string(++counter) + "/";
  fs::remove_all(path_, ec);
  if (!MakeDirAll(path_)) throw VelmoError(err::PathNotFound, "作業フォルダを作れません。[" + path_ + "]");
}

// Removes the contents one by one. The folder returns to the pool only when all of them went and
// the listing succeeded; otherwise the whole folder is removed.
RunWorkFolder::~RunWorkFolder() {
  // Emptied now, kept for the next run of this process.
  std::error_code ec;
  bool empty = true;
  for (const auto& d : fs::directory_iterator(path_, ec)) {
    std::error_code one;
    fs::remove_all(d.path(), one);
    if (one) empty = false;
  }
  if (ec || !empty) {
    fs::remove_all(path_, ec);
    return;
  }
  auto& pool = spared();
  std::lock_guard<std::mutex> lock(pool.m);
  pool.paths.push_back(path_);
}

// ---- driver -----------------------------------------------------------------------

RunWorkFolder& RunFolderFor(PreparedArchive* prep, const std::string& archivePath, std::unique_ptr<RunWorkFolder>& own) {
  // Reuses the prepared archive's folder only when it was prepared for this same path. Otherwise
  // it makes a new folder and stores it in own, which the caller must keep alive while it uses the
  // returned folder.
  if (prep && prep->path == archivePath && prep->work) return *prep->work;
  own = std::make_unique<RunWorkFolder>(G().gTmpDir);
  return *own;
}

bool UnpackForRun(PreparedArchive* prep, const std::string& archivePath, const RunWorkFolder& work, const std::string& extension) {
  // Uses the earlier unpacking only when it happened in this very folder with the same extension.
  // Its log is written now, just as Com_UnLzh would write it, and its result is returned.
  if (prep && prep->work.get() == &work && prep->unpacked && prep->extension == extension) {
    WriteUnpackLog(prep->unpackLog);
    return prep->unpackFailed;
  }
  return Com_UnLzh(archivePath, work.path(), extension);
}

namespace {
// The observer that regMainKOVA reports to; empty when no scope has installed one.
RegisterObserver& registerObserver() {
  static RegisterObserver o;
  return o;
}
}  // namespace

// Installs the observer for the scope's life and puts back the one it replaced when the scope
// ends, so nested scopes restore in reverse order.
RegisterObserverScope::RegisterObserverScope(RegisterObserver observer) : previous_(std::move(registerObserver())) {
  registerObserver() = std::move(observer);
}

RegisterObserverScope::~RegisterObserverScope() { registerObserver() = std::move(previous_); }

// Returns false when the archive registered and true when it failed; errors are logged here, not
// thrown. The ledger record hears of each file and of the archive's end or failure.
bool regMainKOVA(const std::string& archivePath, const std::string& mode, PreparedArchive* prep) {
  const std::string loc = "regMainKOVA";
  auto& g = G();
  std::string current;
  auto session = std::make_unique<RegKOVA>();
  ArchiveRecord record(archivePath, mode);
  auto& ws = db::Workspace::get();
  // The transaction depth on entry, so that a failure rolls back only what this call opened.
  int depthAtStart = ws.transDepth();
  try {
    LogMilestone("regMainKOVA開始", loc);
    session->Mode(mode);
    session->conDB(g.gDBDir);
    LogMilestone("データベースに接続完了", loc);
    std::unique_ptr<RunWorkFolder> ownFolder;
    const RunWorkFolder& work = RunFolderFor(prep, archivePath, ownFolder);
    const std::string tmp = work.path();
    LogMilestone("解凍ワークをクリア完了", loc);
    // An archive that does not unpack whole registers nothing.
    if (UnpackForRun(prep, archivePath, work, ".txt"))
      throw VelmoError(err::UnpackFailed, "解凍できないため登録しません。[" + archivePath + "]");
    LogMilestone("解凍ＤＬＬを呼ぶ完了[" + archivePath + "]", loc);
    std::vector<std::string> files;
    // A 33rd text file fails the whole archive before any file is registered.
    for (const auto& name : ListFiles(tmp + "*.txt")) {
      current = name;
      // Only names ending in ".txt" as such; the lookup itself ignores case.
      if (files.size() >= 32)
        throw VelmoError(err::TooManyFiles, "インデックスが有効範囲にありません。(書庫のテキストファイルが32個を超えています)");
      files.push_back(name);
    }
    current.clear();
    // Files are registered in ascending byte order of their names.
    SortPairs(files);
    // The status text on entry, so each file's progress is appended to it rather than piling up.
    std::string base = g.gStatusForm ? g.gStatusForm->statusText() : std::string();
    // The files' records decoded ahead, taken by the readers as they come to them.
    reg::DecodedFiles::Use decodedAhead(prep && prep->work.get() == &work ? &prep->decoded : nullptr);
    const size_t n = files.size();
    std::vector<std::uint64_t> sizes;
    std::uint64_t filesTotal = 0, filesDone = 0;
    // The observer hears 0 of the byte total first, then the running sum after each file commits.
    // Progress moves by bytes, so a large file moves it further than a small one.
    for (const auto& f : files) filesTotal += sizes.emplace_back(fileSizeOf(tmp + f));
    const RegisterObserver& watch = registerObserver();
    if (watch) watch(0, filesTotal);
    for (size_t k = 0; k < n; ++k) {
      current = files[k];
      if (g.gStatusForm) {
        g.gStatusForm->setStatusText(base + " " + current + "登録中(" + std::to_string(k + 1) + "/" + std::to_string(n) + ")");
        g.gStatusForm->refresh();
      }
      DoEvents();
      // One transaction per file: a file that fails leaves nothing behind.
      db::Transaction fileTrans(ws);
      const DispatchRow* row = DispatchFor(current);
      record.beginFile(tmp + current);
      if (!row || !row->action)
        WriteLog(ErrObject(0, "登録できない種類のファイルです。[" + current + "]"), loc, false, true);
      else if (fileSizeOf(tmp + current) == 0)
        WriteLog(ErrObject(0, "空のファイルです。[" + current + "]"), loc, false, true);
      // Unknown and empty files are logged, but an empty file that has a reader is still passed to
      // it. In mode D a this-week-only reader is skipped, and the ledger is told so.
      if (row && row->action && !(row->thisWeekOnly && mode == "D")) row->action(*session, tmp + current);
      // When the reader left a date in g_Nengappi, regItiran runs inside the same file
      // transaction.
      if (!session->g_Nengappi.empty()) session->regItiran();
      // The last-file flag is passed only for the final file of an archive without the key updates
      // that follow the loop; archives whose names start KOVA or CYA have them.
      const bool keyUpdates = text::startsWith(FileNamePart(archivePath), "KOVA") || text::startsWith(FileNamePart(archivePath), "CYA");
      record.fileDone(session->db(), row && row->action, row && row->thisWeekOnly && mode == "D", k + 1 == n && !keyUpdates);
      fileTrans.commit();
      if (watch) watch(filesDone += sizes[k], filesTotal);
    }
    current.clear();
    std::string archiveName = FileNamePart(archivePath);
    // KOVA archives update the KK key only in mode T and the CY key in every mode; CYA archives
    // update the CY key only. These updates run after the last file has committed.
    if (text::startsWith(archiveName, "KOVA")) {
      if (mode == "T") session->upKK_Key();
      session->upCYKey();
    } else if (text::startsWith(archiveName, "CYA")) {
      session->upCYKey();
    }
    record.archiveDone(session->db());
    LogMilestone("データ読込完了[" + archivePath + "]", loc);
    session->clsDB();
    return false;
  } catch (const std::exception& ex) {
    ErrObject e = ErrObject::from(ex);
    // A lock that outlasted the wait names the database it is on.
    if (e.number == err::CannotLock && e.description.find(".mdb") == std::string::npos)
      e.description += " [" + g.gDBDir + (mode == "D" ? "kova_data.mdb" : "kova_this.mdb") + "]";
    // The failing file's transaction is never committed.
    ws.rollbackTo(depthAtStart);
    // The ledger records the failure with the error's text after the rollback, so that its entry
    // is not undone.
    record.archiveFailed(g.gDBDir, e.description);
    bool second = g.gSilent == "1";
    WriteLog(e, loc, false, second);
    // The second line names the file being read when the error came; it is empty when the failure
    // came outside the file loop.
    WriteLog(ErrObject(e.number, "エラーファイル[" + current + "]"), loc, false, second);
    session->clsDB();
    return true;
  }
}

}  // namespace velmo
