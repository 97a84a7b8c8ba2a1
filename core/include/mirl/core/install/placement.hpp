#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mirl/core/error.hpp"
#include "mirl/core/paths.hpp"

// Moving the plug-in bundles of an unpacked package into the plug-in folders (all or
// nothing), and removing a product's bundles.
namespace mirl::core::install {

// The file-system steps that placement, copy and removal take. Every step goes through
// here, so a test can make any one of them fail and check what the others leave behind.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Creates the folder and its missing parents; an existing folder is fine.
  virtual std::error_code create_directories(const std::filesystem::path& folder);
  // Removes the entry with everything in it; a symbolic link itself, not its target.
  // Nothing there is fine.
  virtual std::error_code remove_all(const std::filesystem::path& entry);
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to);
  // Lists the folder's entries in listing order, without following links.
  virtual std::error_code list(const std::filesystem::path& folder,
                               std::vector<std::filesystem::directory_entry>& entries);
  // Makes a symbolic link at `to` with the same text as the link at `from`.
  virtual std::error_code copy_symlink(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
  // Copies a regular file's content and permission bits, replacing a file already there.
  virtual std::error_code copy_file(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
  // Writes what was copied into the folder's file system out to the disk.
  virtual std::error_code flush(const std::filesystem::path& folder);
  // Creates or replaces a small file with this content (link at the name not followed).
  virtual std::error_code write_file(const std::filesystem::path& file, std::string_view content);

  // The real file system.
  static FileOps& system();
};

struct Bundle {
  Format format;
  std::filesystem::path path;
  bool operator==(const Bundle&) const = default;
};

// The plug-in bundles at the top level of the folder: folders (links followed) named
// "*.vst3" or "*.component", sorted by name. Fails with Io when the folder cannot be listed
// and with NoPlugin when there is none.
Result<std::vector<Bundle>> bundles_in(const std::filesystem::path& folder);

// The backup name of a destination while a placement replaces it: ".<name>.kestrune-old"
// beside it.
std::filesystem::path backup_path(const std::filesystem::path& destination);
// Where a bundle is assembled beside its destination before it is swapped in:
// ".<name>.kestrune-new".
std::filesystem::path incoming_path(const std::filesystem::path& destination);
// Where a bundle that is going away is put first, so that it leaves its name in one step:
// ".<name>.kestrune-trash".
std::filesystem::path discard_path(const std::filesystem::path& destination);

// Holds the plug-in folders of one placement or removal against every other process (an
// advisory lock on each folder, released when the holder ends, also by a crash).
class FolderLocks {
 public:
  FolderLocks() noexcept;
  FolderLocks(FolderLocks&& other) noexcept;
  FolderLocks& operator=(FolderLocks&&) = delete;
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;
  ~FolderLocks();

  // Locks each folder that exists, waiting for the holder when `wait`, else failing with
  // EWOULDBLOCK. A folder named twice is locked once.
  static Result<FolderLocks> take(const std::vector<std::filesystem::path>& folders, bool wait);

 private:
  // The open folders whose descriptors hold the locks.
  struct Held;
  std::unique_ptr<Held> held_;
};

// Puts the plug-in folders in order after a placement or removal that did not finish (a
// crash, a kill, a clean-up that failed). A placement that finished left a record of the
// bundles it replaced: their installed copies, still under their backup names, are thrown
// away (a failure is ignored; the record then keeps naming what is left). Any other bundle
// that was moved aside comes back to its name (what stood there in its place is removed),
// and bundles being assembled or thrown away are removed. A record that also names another
// folder than these is left for a settling that covers it, with the backups it names. The
// caller holds the folders' locks. Fails with the first Io; the rest is still tried.
Result<void> settle_folders(const std::vector<std::filesystem::path>& folders,
                            FileOps& ops = FileOps::system());

// settle_folders for the location's plug-in folders, under their locks. When `wait` is false
// and another process holds a lock, nothing is done (that process settles first).
Result<void> settle_leftovers(const Location& location, bool wait,
                              FileOps& ops = FileOps::system());

// Moves every bundle of the staging folder into the location's plug-in folders, replacing
// installed copies, and returns the destinations in placement order. Either every bundle is
// placed, or (Io) the plug-in folders are put back as they were. NoPlugin when the package
// holds no bundle the location can take, RefusedPath when one of its bundles is a symbolic
// link; nothing is touched then.
//
// The location's plug-in folders are locked for the whole call and settled first. Each
// bundle is assembled beside its destination under its incoming name (a rename on one
// volume, a copy across volumes) and swapped in by renames, so a bundle under its real name
// is always complete; installed copies are moved aside. Once every bundle is in, a record of
// the bundles replaced is written in one step (from then on the placement counts as done,
// also for a settling after a crash), and the installed copies are thrown away.
Result<std::vector<std::filesystem::path>> place_bundles(const std::filesystem::path& staging,
                                                         const Location& location,
                                                         FileOps& ops = FileOps::system());

// Copies a folder tree: links stay links with the same text, files keep their permission
// bits. Fails with Io at the first failure; what was copied stays.
Result<void> copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                      FileOps& ops = FileOps::system());

// Removes the product's VST3 bundle, then its Audio Unit bundle, from the location and
// returns the paths removed. Fails with Io at the first removal that fails; the rest stays.
// Holds the folders' locks and settles them first, like a placement.
Result<std::vector<std::filesystem::path>> uninstall(const Location& location,
                                                     std::string_view name,
                                                     FileOps& ops = FileOps::system());

}  // namespace mirl::core::install
