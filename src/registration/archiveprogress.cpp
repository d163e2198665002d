/*
 * Sizes archives on disk and ties one archive's registration to a phase of the progress model. The
 * constructor makes the archive the current item and keeps the phase's work done as a base. File
 * reports then move the figure by their byte share, and the destructor credits the whole archive.
 */
#include "registration/archiveprogress.h"

#include <filesystem>

#include "common/func.h"

namespace velmo {

std::uint64_t ArchiveBytes(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

std::uint64_t ArchiveBytes(const std::vector<std::string>& paths) {
  std::uint64_t n = 0;
  for (const auto& p : paths) n += ArchiveBytes(p);
  return n;
}

ArchiveProgress::ArchiveProgress(ProgressModel& model, int phase, const std::string& path)
    : model_(model),
      bytes_(ArchiveBytes(path)),
      watch_([this](std::uint64_t filesDone, std::uint64_t filesTotal) {
        if (filesTotal == 0) return model_.tick();
        // Example: for a 400000-byte archive with 3000 of 12000 file bytes registered, the phase
        // shows base plus 100000.
        model_.setDone(base_ + static_cast<std::uint64_t>(static_cast<double>(bytes_) * static_cast<double>(filesDone) /
                                                          static_cast<double>(filesTotal)));
      }),
      tick_([this] { model_.tick(); }) {
  model_.begin(phase, FileNamePart(path));
  base_ = model_.doneOf(phase);
}

ArchiveProgress::~ArchiveProgress() {
  model_.setDone(base_ + bytes_);
  model_.itemDone();
}

}  // namespace velmo
