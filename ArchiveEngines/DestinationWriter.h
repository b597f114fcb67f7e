#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CreatedNames.h"
#include "DestinationTree.h"
#include "ExtractionCleanup.h"
#include "Models/ArchiveRequest.h"
#include "PathSet.h"
#include "Support/UniqueFd.h"
#include "WritePool.h"

namespace kavo {

// Writes one extraction's items into its destination folder, for every engine: each path
// resolved beneath the destination, a replacement written under a temporary name and put in
// place only once it is whole, the overwrite and free-name rules, the record for rollback and
// the download mark.
//
// Entries are handed over in archive order on one thread (folders, links, prepareFile). A
// prepared file carries everything needed to write and commit it, so that its data may be
// written and committed on another thread; the record is guarded for that. writeLater() does
// so on the writer's own threads.
class DestinationWriter {
public:
    using Mode = ExtractionRequest::OverwriteMode;

    // One file on its way into the destination.
    struct File {
        std::string planned;       // below the destination, as the entry asked
        std::filesystem::path location;  // where it ends up, after the overwrite rule
        std::shared_ptr<const UniqueFd> folder;  // its folder, opened beneath the destination
        std::string leaf;          // its name in that folder
        std::string writeLeaf;     // the name it is written under: a temporary one when replacing
        UniqueFd fd;               // open for writing, when the writer created it
        bool replacing = false;
        // Its folder is reached through a link: another path may lead to the same place, so it
        // is written on the handing-over thread once every write before it has ended.
        bool throughLink = false;

        std::filesystem::path writePath() const { return location.parent_path() / writeLeaf; }
    };

    // Records whether the destination exists, then creates it with any missing parents.
    // Throws the mapped ArchiveError (after undoing what it made).
    DestinationWriter(const std::filesystem::path& root, Mode mode,
                      DestinationTree::Links links = DestinationTree::Links::stayInside);
    ~DestinationWriter();
    DestinationWriter(const DestinationWriter&) = delete;
    DestinationWriter& operator=(const DestinationWriter&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The entry's place below the destination, or nothing when its path is unsafe as text.
    std::optional<std::string> place(std::string_view entryPath) const;
    std::filesystem::path absolute(const std::string& relative) const;

    // A folder entry. False when it would lie outside (or behind a refused link); throws on
    // other failures.
    bool makeFolder(const std::string& relative);

    // A link entry, created only when its target, resolved through the links already inside
    // the destination, stays inside; never replaces anything. False when it was left out.
    bool makeLink(const std::string& relative, const std::string& target);

    // A file entry: nothing when its folder would lie outside (or behind a refused link).
    // Nothing is created yet.
    std::optional<File> prepareFile(const std::string& relative);
    // How the file's data gets there.
    enum class Writing {
        here,      // the writer creates it: File::fd
        byName,    // the caller's library creates writePath()
        byRename,  // a finished file elsewhere on the same file system, see adopt()
        later,     // the writer creates it on a writing thread, see writeLater()
    };
    // Applies the overwrite rule and creates the folder (and, for `here`, the file). False
    // when the entry is skipped: the rule says so, or a folder is in the way.
    bool open(File& file, Writing writing = Writing::here);
    // What a file written later gets before it is put in place.
    struct Attributes {
        std::optional<mode_t> mode;        // else as created: 0666 less the umask
        std::optional<timespec> modified;  // else the time of writing
    };
    // Hands a file opened for `later` with its whole data to the writing threads, which
    // create, write and commit it. Waits while much is on its way. Throws the failure of an
    // earlier such file: the run is over, and goes on to rollback.
    void writeLater(File file, std::string data, Attributes attributes = {});
    // Gives a file written `here` its attributes. Throws the mapped error.
    static void settle(const File& file, const Attributes& attributes);
    // Waits until every file handed over is in place; throws the first failure.
    void finishWrites();

    // Puts a written file in place: marks it, closes it, renames it over what it replaces.
    // Only a regular file may later be the source of a hard link or copy. Throws the mapped
    // error (the written file is removed first).
    void commit(File& file, bool regularFile = true);
    // Moves a finished file from a staging folder into place over what it replaces. The
    // staged files were marked where they are (SevenZipStagingMarks), on a few threads.
    void adopt(File& file, int fromFolder, const std::string& fromName);
    // Whether the link written for `file` leads only inside; one that does not is removed.
    bool linkStaysInside(File& file);
    // Moves a link from a staging folder into place when it leads only inside and nothing is
    // in its way.
    enum class LinkPlacing { placed, occupied, outside };
    LinkPlacing adoptLink(const std::string& relative, int fromFolder, const std::string& fromName);
    // Moves a whole folder from a staging folder into place when nothing is at its place and
    // it holds only folders and files (already marked, as for adopt): everything is recorded.
    // False when it must be merged item by item instead.
    bool adoptFolder(const std::string& relative, int fromFolder, const std::string& fromName);
    // Removes what was written for `file`; a replaced file keeps its old content.
    void discard(File& file) noexcept;

    // A private folder inside the destination (hidden, mode 0700), removed by rollback and
    // by removeStaging(). Its path.
    std::filesystem::path makeStagingFolder();
    void removeStaging() noexcept;

    // Undoes the run: what it wrote goes, a destination it created goes whole. Never throws.
    void rollback() noexcept;

    // Regular files this run wrote and that are still in place, for hard links and copies:
    // by where they went, and by the place their entry asked for.
    bool wrote(const std::string& relative) const;
    std::optional<std::string> writtenAs(const std::string& planned) const;
    // A file this run wrote, for reading (a link at its end is not followed).
    UniqueFd openWritten(const std::string& relative) const;

    // The real place of `path` (relative, "/"-separated) reached from the real folder `from`
    // below the destination, following the links inside it; nothing when it leaves the
    // destination, or when ".." follows a part that does not exist yet (a later link there
    // could turn it outside).
    std::optional<std::vector<std::string>> resolve(std::vector<std::string> from, std::string_view path) const;

private:
    void recordFile(const std::string& relative);
    void noteWritten(const std::string& planned, const std::string& relative);  // under mutex_
    void recordFolder(const std::string& relative);
    std::string temporaryName(int folder);
    std::string relativeOf(const std::filesystem::path& location) const { return location.native().substr(rootPrefix_); }
    // Before an entry at `relative` is handled: a write still on its way there, or to a
    // folder on the way, ends first.
    void waitForPlace(const std::string& relative);
    void writeOut(File& file, std::string_view data, const Attributes& attributes);
    void forgetTemporary(const File& file);
    // What this run creates, kept on the thread that hands the entries over.
    std::optional<CreatedNames::Folder> identity(int folder);
    void noteName(int folder, std::string_view name);
    void noteCreatedFolder(const std::string& relative, int folder);
    bool nothingAt(int folder, const std::string& name, Writing writing);
    // Whether the way to `folder` passes a link; the writes on their way then end first.
    bool passesLink(const std::string& folder);
    bool linkAllowed(const std::string& relative, const std::string& target) const;
    // Lists what a staged folder holds under `relative`; false
    // when it holds anything but folders and files.
    struct Moved {
        std::vector<std::string> folders, files;
    };
    static bool prepareMove(int folder, const std::string& relative, Moved& moved);

    std::filesystem::path root_;
    Mode mode_;
    ExtractionCleanup cleanup_;
    std::optional<DestinationTree> tree_;
    UniqueFd rootFd_;
    std::size_t rootPrefix_ = 0;
    mutable std::mutex mutex_;  // the record and the temporaries, once files are committed elsewhere
    std::vector<std::string> temporaries_;  // replacements not yet in place
    std::unordered_map<std::string, std::string> writtenAs_;  // planned -> where it went, when elsewhere
    PathSet written_;
    std::optional<std::filesystem::path> staging_;
    unsigned nextTemporary_ = 0;
    CreatedNames created_;
    std::shared_ptr<const UniqueFd> identified_;  // the folder identity_ belongs to
    CreatedNames::Folder identity_;
    bool namesComplete_ = true;  // false once a name could not be recorded
    std::optional<std::pair<std::string, bool>> linkChecked_;  // the last folder passesLink() looked at
    std::unique_ptr<WritePool> pool_;  // last: its threads end before the rest goes
};

}  // namespace kavo
