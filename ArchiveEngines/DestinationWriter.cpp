/*
 * Places the entries of an extraction under one root: files, folders and links, written directly,
 * on a pool of threads, or moved in from a staging folder. A file goes through prepareFile(), then
 * open(), which settles its final name, then either writeLater() or writing by the caller with
 * settle() and commit(); discard() drops it. Records of what was created let rollback() undo the
 * run and let open() skip needless look-ups. State shared with the pool's threads, such as
 * written_ and the cleanup records, is guarded by mutex_.
 */
#include "DestinationWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <system_error>

#include "ExtractionGuard.h"
#include "SystemError.h"

namespace kavo {

namespace fs = std::filesystem;

namespace {

std::string parentOf(const std::string& relative) {
    std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
std::string nameOf(const std::string& relative) { return relative.substr(relative.rfind('/') + 1); }

bool isRefused(int result) { return result == -EXDEV || result == -ELOOP; }

std::deque<std::string> parts(std::string_view path) {
    std::deque<std::string> out;
    while (true) {
        std::size_t slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

std::string joined(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& part : components) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return path.empty() ? "." : path;
}

std::optional<std::string> readLink(int folder, const std::string& name) {
    std::string target(256, '\0');
    while (true) {
        // readlinkat cuts a long target without an error, so a result that fills the buffer may be
        // incomplete: a 256-byte target is read again with 512.
        ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Looks at the item itself, so a dangling link counts as present; any failure of the look-up reads
// as absent.
bool existsAt(int folder, const std::string& name, struct stat* info = nullptr) {
    struct stat ignored;
    return ::fstatat(folder, name.c_str(), info ? info : &ignored, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

DestinationWriter::DestinationWriter(const fs::path& root, Mode mode, DestinationTree::Links links)
    : root_(root), mode_(mode), cleanup_(root) {
    // Recorded before it is made, so a failure further down can roll it back.
    if (!cleanup_.rootExisted) cleanup_.createdDirs.push_back(root_);
    std::error_code error;
    fs::create_directories(root_, error);
    if (!error) {
        try {
            tree_.emplace(root_, links);
        } catch (const fs::filesystem_error& failure) {
            error = failure.code();
        }
    }
    if (!error) {
        rootFd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd_) error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        cleanup_.rollback();
        throw SystemError::operation(error.value(), "create_directories", root_);
    }
    // For the root "/out", "/out/x" has 6 characters, so the prefix is 5 and "/out/a/b" cut there
    // is "a/b". Joining a name also gets the root "/" right, where the prefix is 1.
    rootPrefix_ = (root_ / "x").native().size() - 1;
    // Only a root made by this run is known to start empty; in one that existed, names must be
    // looked up.
    if (CreatedNames::Folder made; !cleanup_.rootExisted && CreatedNames::identify(rootFd_.get(), "", made)) {
        created_.addFolder(made);
    }
}

// Remembers the identity of the tree's current folder, so that entries beside each other need one
// fstatat between them. The shared descriptor object is compared, not only the number, because a
// closed descriptor's number can be reused.
std::optional<CreatedNames::Folder> DestinationWriter::identity(int folder) {
    const std::shared_ptr<const UniqueFd>& last = tree_->lastFolder();
    const bool cached = last && last->get() == folder;
    if (cached && last == identified_) return identity_;
    CreatedNames::Folder found;
    if (!CreatedNames::identify(folder, "", found)) return std::nullopt;
    if (cached) {
        identified_ = last;
        identity_ = found;
    }
    return found;
}

void DestinationWriter::noteName(int folder, std::string_view name) {
    if (std::optional<CreatedNames::Folder> in = identity(folder)) {
        created_.add(*in, name);
    } else {
        // One unrecorded name makes the records useless as proof of absence, so nothingAt() goes
        // back to look-ups for the rest of the run.
        namesComplete_ = false;
    }
}

// Only the last folder is registered as the run's own; names in folders newly made on the way to
// it still get looked up. For "a/b/c" the loop notes "a" in the root, "b" in "a" and "c" in "a/b".
void DestinationWriter::noteCreatedFolder(const std::string& relative, int folder) {
    if (std::optional<CreatedNames::Folder> made = identity(folder)) created_.addFolder(*made);
    // Folders made on the way to it, and it, now have names in their parents.
    std::string parent;
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view name = std::string_view(relative).substr(start, slash - start);
        CreatedNames::Folder in;
        if (!CreatedNames::identify(rootFd_.get(), parent.c_str(), in)) {
            namesComplete_ = false;
            return;
        }
        created_.add(in, name);
        if (slash == std::string::npos) return;
        parent = relative.substr(0, slash);
        start = slash + 1;
    }
}

// Asks the kernel to open the folder with links forbidden, whatever rule the tree itself uses. If
// a link may be on the way, queued writes are finished before the caller goes on; makeFolder() and
// makeLink() call it only for this effect. The last folder's answer is kept until code that adds a
// link resets it.
bool DestinationWriter::passesLink(const std::string& folder) {
    if (folder.empty()) return false;
    if (linkChecked_ && linkChecked_->first == folder) return linkChecked_->second;
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd_.get(), folder.c_str(), &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    // What is missing is made as plain folders; any other failure counts as a link, to be safe.
    const bool linked = fd < 0 && errno != ENOENT && errno != ENOTDIR;
    linkChecked_.emplace(folder, linked);
    if (linked) finishWrites();
    return linked;
}

bool DestinationWriter::nothingAt(int folder, const std::string& name, Writing writing) {
    // Without a look-up where the folder is the run's own and the name was never created in it.
    if (writing == Writing::later && namesComplete_) {
        if (std::optional<CreatedNames::Folder> in = identity(folder); in && created_.surelyFree(*in, name)) {
            return true;
        }
    }
    return !existsAt(folder, name);
}

DestinationWriter::~DestinationWriter() {
    // Queued jobs refer to this writer, so the pool is stopped while its members still exist.
    if (pool_) pool_->stop();
    removeStaging();
}

void DestinationWriter::waitForPlace(const std::string& relative) {
    if (pool_) pool_->waitForPlace(relative);
}

std::optional<std::string> DestinationWriter::place(std::string_view entryPath) const {
    std::optional<fs::path> location = ExtractionGuard::safeDestination(entryPath, root_);
    if (!location) return std::nullopt;
    return location->native().substr(rootPrefix_);
}

fs::path DestinationWriter::absolute(const std::string& relative) const {
    return relative.empty() ? root_ : root_ / relative;
}

void DestinationWriter::recordFile(const std::string& relative) {
    std::lock_guard lock(mutex_);
    cleanup_.ownedFiles.add(relative);
}

void DestinationWriter::recordFolder(const std::string& relative) {
    std::lock_guard lock(mutex_);
    cleanup_.createdDirs.push_back(relative);
}

bool DestinationWriter::makeFolder(const std::string& relative) {
    waitForPlace(relative);
    (void)passesLink(parentOf(relative));
    bool created = false;
    int fd = tree_->folder(relative, true, &created);
    if (isRefused(fd)) return false;
    // folder() may have made the folder and then failed to open it, so it is recorded before the
    // error is thrown.
    if (created) recordFolder(relative);
    if (fd < 0) SystemError::throwOperation(-fd, "mkdir", absolute(relative));
    if (created) noteCreatedFolder(relative, fd);
    return true;
}

// Follows `path` from the folder `at` and returns the parts it ends at, or nothing if it would
// climb above the root. From {"a"}, "../b" ends at {"b"}, while "../../b" finds nothing left to
// remove and is refused. Absolute paths are refused too.
std::optional<std::vector<std::string>> DestinationWriter::resolve(std::vector<std::string> at,
                                                                     std::string_view path) const {
    if (!path.empty() && path.front() == '/') return std::nullopt;
    std::deque<std::string> pending = parts(path);
    int linksFollowed = 0;
    bool missing = false;  // a part on the way does not exist (or is no folder)
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // After a missing part ".." is refused as well: what will stand there later, perhaps a
            // link, decides where it leads.
            if (at.empty() || missing) return std::nullopt;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        if (missing) continue;
        struct stat info;
        if (::fstatat(rootFd_.get(), joined(at).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            missing = true;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++linksFollowed > 40) return std::nullopt;
            std::optional<std::string> target = readLink(rootFd_.get(), joined(at));
            if (!target || target->empty() || target->front() == '/') return std::nullopt;
            // A target is relative to the folder holding the link, so the link's own name goes and
            // the target's parts come before what is left. At {"a", "l"} with "x" pending and l
            // pointing to "../b", the walk goes on from {"a"} with "..", "b", "x" and ends at
            // {"b", "x"}.
            at.pop_back();
            std::deque<std::string> more = parts(*target);
            pending.insert(pending.begin(), more.begin(), more.end());
        } else if (!S_ISDIR(info.st_mode)) {
            missing = true;
        }
    }
    return at;
}

// The link's folder is resolved first, as the way to it may itself pass links; the target is then
// followed from where that folder really is.
bool DestinationWriter::linkAllowed(const std::string& relative, const std::string& target) const {
    std::optional<std::vector<std::string>> folder = resolve({}, parentOf(relative));
    return folder && resolve(std::move(*folder), target);
}

bool DestinationWriter::makeLink(const std::string& relative, const std::string& target) {
    waitForPlace(relative);
    (void)passesLink(parentOf(relative));
    linkChecked_.reset();  // the way to its folder may now pass it
    // A missing folder is not made for a link; that link is left out like a refused one.
    int folder = tree_->folder(parentOf(relative), false);
    if (folder < 0) return false;
    const std::string leaf = nameOf(relative);
    if (existsAt(folder, leaf) || !linkAllowed(relative, target)) return false;
    recordFile(relative);
    noteName(folder, leaf);
    return ::symlinkat(target.c_str(), folder, leaf.c_str()) == 0;
}

// Checks a link that has already been created under writeLeaf, and removes it again if it leads
// outside or cannot be read.
bool DestinationWriter::linkStaysInside(File& file) {
    linkChecked_.reset();
    std::optional<std::string> target = readLink(file.folder->get(), file.writeLeaf);
    if (target && linkAllowed(file.planned, *target)) return true;
    discard(file);
    return false;
}

DestinationWriter::LinkPlacing DestinationWriter::adoptLink(const std::string& relative, int fromFolder,
                                                            const std::string& fromName) {
    std::optional<std::string> target = readLink(fromFolder, fromName);
    int folder = tree_->folder(parentOf(relative), false);
    if (!target || isRefused(folder) || !linkAllowed(relative, *target)) return LinkPlacing::outside;
    const std::string leaf = nameOf(relative);
    if (folder < 0 || existsAt(folder, leaf)) return LinkPlacing::occupied;
    recordFile(relative);
    noteName(folder, leaf);
    linkChecked_.reset();
    // RENAME_NOREPLACE covers the gap since existsAt(): an item that appeared meanwhile is kept.
    if (::renameat2(fromFolder, fromName.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return LinkPlacing::occupied;
        SystemError::throwOperation(errno, "rename", absolute(relative));
    }
    return LinkPlacing::placed;
}

// Moves a whole staged folder with one rename. It returns false, with nothing moved, if the place
// is taken, its parent cannot be opened, or the tree holds anything but folders and plain files.
bool DestinationWriter::adoptFolder(const std::string& relative, int fromFolder, const std::string& fromName) {
    int folder = tree_->folder(parentOf(relative), false);
    const std::string leaf = nameOf(relative);
    if (folder < 0 || existsAt(folder, leaf)) return false;
    UniqueFd staged(::openat(fromFolder, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Moved moved;
    if (!staged || !prepareMove(staged.get(), relative, moved)) return false;
    noteName(folder, leaf);
    // The staging folder is private: what was looked at is what moves.
    if (::renameat2(fromFolder, fromName.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        SystemError::throwOperation(errno, "rename", absolute(relative));
    }
    // Recorded only after the move, so a failed one leaves no claim on places it did not fill. A
    // folder is listed before those inside it.
    std::lock_guard lock(mutex_);
    cleanup_.createdDirs.push_back(relative);
    for (const auto& place : moved.folders) cleanup_.createdDirs.push_back(place);
    for (const auto& place : moved.files) cleanup_.ownedFiles.add(place);
    return true;
}

bool DestinationWriter::prepareMove(int folder, const std::string& relative, Moved& moved) {
    // Opened anew because the directory stream takes over its descriptor and closes it, while
    // `folder` stays with the caller.
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!directory) {
        if (listing >= 0) ::close(listing);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(directory, ::closedir);
    while (const dirent* item = ::readdir(directory)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = item->d_type;
        // Some file systems do not report types in listings, so the item itself is asked.
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        const std::string place = relative + "/" + name;
        if (type == DT_DIR) {
            moved.folders.push_back(place);
            UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner || !prepareMove(inner.get(), place, moved)) return false;
        } else if (type == DT_REG) {
            moved.files.push_back(place);
        } else {
            return false;  // links are checked one by one where they land
        }
    }
    return true;
}

std::optional<DestinationWriter::File> DestinationWriter::prepareFile(const std::string& relative) {
    if (isRefused(tree_->folder(parentOf(relative), false))) return std::nullopt;
    File file;
    file.planned = relative;
    file.location = absolute(relative);
    return file;
}

std::string DestinationWriter::temporaryName(int folder) {
    while (true) {
        std::string name;
        {
            std::lock_guard lock(mutex_);
            name = ".kavo-" + std::to_string(::getpid()) + "-" + std::to_string(nextTemporary_++);
        }
        // Any other failure makes the write itself fail, which is reported.
        if (!existsAt(folder, name)) return name;
    }
}

void DestinationWriter::forgetTemporary(const File& file) {
    std::lock_guard lock(mutex_);
    const std::string path = file.writePath();
    std::erase(temporaries_, path);
}

// Makes the parent folder, settles the name and, depending on `writing`, creates the file. False
// means that the entry gets no place: its way is refused, the overwrite rule says no, or a folder
// is already there. Failures throw.
bool DestinationWriter::open(File& file, Writing writing) {
    waitForPlace(file.planned);
    const std::string parent = parentOf(file.planned);
    file.throughLink = passesLink(parent);
    bool created = false;
    int folder = tree_->folder(parent, true, &created);
    if (isRefused(folder)) return false;
    if (created) recordFolder(parent);
    if (folder < 0) SystemError::throwOperation(-folder, "mkdir", absolute(parent));
    if (created) noteCreatedFolder(parent, folder);

    file.leaf = nameOf(file.planned);
    file.writeLeaf = file.leaf;
    // Creating first asks the file system once where nothing is in the way, the usual case;
    // the overwrite rule is consulted only when something is.
    if (writing == Writing::here) {
        noteName(folder, file.leaf);
        // Any result but -EEXIST is final here; with -EEXIST control falls through to the
        // overwrite rule below.
        if (int fd = DestinationTree::createFile(folder, file.leaf); fd != -EEXIST) {
            if (fd < 0) throw SystemError::writing(-fd, file.location);
            file.fd.reset(fd);
            file.folder = tree_->lastFolder();
            recordFile(file.planned);
            return true;
        }
    } else if (nothingAt(folder, file.leaf, writing)) {
        noteName(folder, file.leaf);
        file.folder = tree_->lastFolder();
        // Created, and recorded, on a writing thread.
        if (writing != Writing::later) recordFile(file.planned);
        return true;
    }

    // A free name must be free of the files still on their way too.
    if (mode_ == Mode::rename && pool_) pool_->drain();
    std::optional<fs::path> resolved = resolveOverwrite(file.location, mode_);
    if (!resolved) return false;
    file.location = *resolved;
    file.leaf = file.location.filename().native();
    noteName(folder, file.leaf);
    struct stat existing;
    const bool exists = existsAt(folder, file.leaf, &existing);
    // One entry never takes a folder's place: removing it would remove a whole tree.
    if (exists && S_ISDIR(existing.st_mode)) return false;
    file.folder = tree_->lastFolder();
    file.replacing = exists;
    if (!exists) {
        file.writeLeaf = file.leaf;
        recordFile(relativeOf(file.location));
    } else if (writing != Writing::byRename) {
        // The replacement is written beside the old item and takes its place once it is whole.
        file.writeLeaf = temporaryName(folder);
        noteName(folder, file.writeLeaf);
        std::lock_guard lock(mutex_);
        temporaries_.push_back(file.writePath());
    }
    // Even for a later write the file is created now, so the chosen name is taken before the next
    // entry looks for one; writeOut() then finds a descriptor and skips creation.
    if (writing == Writing::here || writing == Writing::later) {
        int fd = DestinationTree::createFile(folder, file.writeLeaf);
        if (fd < 0) {
            forgetTemporary(file);
            throw SystemError::writing(-fd, file.location);
        }
        file.fd.reset(fd);
    }
    return true;
}

// Hands the file, its data and attributes to the pool as a job that owns them. A job destroyed
// before it ran still cleans up: an open descriptor in its destructor means the file was neither
// committed nor discarded.
void DestinationWriter::writeLater(File file, std::string data, Attributes attributes) {
    struct Later final : WritePool::Job {
        DestinationWriter& writer;
        File file;
        std::string data;
        Attributes attributes;
        Later(DestinationWriter& writer, File file, std::string data, Attributes attributes)
            : writer(writer), file(std::move(file)), data(std::move(data)), attributes(attributes) {}
        void run() override { writer.writeOut(file, data, attributes); }
        ~Later() override {
            if (file.fd) writer.discard(file);  // dropped unwritten
        }
    };
    // Through a link one file can have two paths, and the pool is given only the path, so such a
    // file is written before this returns.
    if (file.throughLink) {
        Later(*this, std::move(file), std::move(data), attributes).run();
        return;
    }
    if (!pool_) pool_ = std::make_unique<WritePool>();
    // Worked out before the call that moves `file` and `data` away, since the order in which
    // arguments are evaluated is not fixed.
    std::string place = relativeOf(file.location);
    const std::size_t bytes = data.size();
    pool_->submit(std::move(place), bytes, std::make_unique<Later>(*this, std::move(file), std::move(data), attributes));
}

void DestinationWriter::finishWrites() {
    if (pool_) pool_->drain();
}

void DestinationWriter::writeOut(File& file, std::string_view data, const Attributes& attributes) {
    if (!file.fd) {
        // Nothing was in the way when the entry came; something put there since is not replaced.
        int fd = DestinationTree::createFile(file.folder->get(), file.writeLeaf);
        // No discard() here: it would unlink an item that somebody else put at this name.
        if (fd < 0) throw SystemError::writing(-fd, file.location);
        file.fd.reset(fd);
        recordFile(relativeOf(file.location));
    }
    if (const int failed = DestinationTree::writeAll(file.fd.get(), data); failed < 0) {
        discard(file);
        throw SystemError::writing(-failed, file.location);
    }
    try {
        settle(file, attributes);
    } catch (...) {
        discard(file);
        throw;
    }
    commit(file);
}

// Runs after the data is written, because a write would set the modification time anew. The mode
// goes through fchmod, which the umask does not cut; UTIME_OMIT leaves the access time alone.
void DestinationWriter::settle(const File& file, const Attributes& attributes) {
    if (attributes.mode && ::fchmod(file.fd.get(), *attributes.mode) != 0) {
        throw SystemError::writing(errno, file.location);
    }
    if (attributes.modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, *attributes.modified};
        (void)::futimens(file.fd.get(), times);  // a file system without times keeps the file
    }
}

void DestinationWriter::commit(File& file, bool regularFile) {
    if (file.fd) {
        ExtractionGuard::quarantine(file.fd.get());
        // Some file systems report a failed write only on close, so the result counts. After EINTR
        // Linux has already closed the descriptor; release() keeps it from being closed twice.
        if (::close(file.fd.release()) != 0 && errno != EINTR) {
            const int error = errno;
            discard(file);
            throw SystemError::writing(error, file.location);
        }
    } else if (regularFile) {
        ExtractionGuard::quarantine(file.writePath());
    }
    if (file.replacing && file.writeLeaf != file.leaf) {
        // The old item may be a link the tree's cached folder was reached through.
        if (int error = tree_->replace(file.folder->get(), file.writeLeaf, file.leaf); error < 0) {
            discard(file);
            SystemError::throwOperation(-error, "rename", file.location);
        }
        forgetTemporary(file);
    }
    const std::string relative = relativeOf(file.location);
    // Taken only now, because forgetTemporary() above locks mutex_ itself.
    std::lock_guard lock(mutex_);
    if (regularFile) {
        noteWritten(file.planned, relative);
    } else {
        written_.erase(relative);
        linkChecked_.reset();
    }
}

// Moves a finished file from another folder to the place open() settled. When replacing, one
// rename swaps the old item out; otherwise RENAME_NOREPLACE makes the move fail if the name has
// been taken since.
void DestinationWriter::adopt(File& file, int fromFolder, const std::string& fromName) {
    const unsigned flags = file.replacing ? 0 : RENAME_NOREPLACE;
    if (::renameat2(fromFolder, fromName.c_str(), file.folder->get(), file.leaf.c_str(), flags) != 0) {
        SystemError::throwOperation(errno, "rename", file.location);
    }
    const std::string relative = relativeOf(file.location);
    std::lock_guard lock(mutex_);
    noteWritten(file.planned, relative);
}

// Needs mutex_ held. If the entry "a" was placed at "b", writtenAs_ maps "a" to "b" and "b" to "",
// so writtenAs("b") gives nothing although wrote("b") is true. An entry later written at its own
// place "b" erases that mark.
void DestinationWriter::noteWritten(const std::string& planned, const std::string& relative) {
    written_.insert(relative);
    // Most files go where their entry asked: only the others are kept apart, and their
    // places marked as no entry's own ("").
    if (planned == relative) {
        if (!writtenAs_.empty()) writtenAs_.erase(planned);
    } else {
        writtenAs_.insert_or_assign(planned, relative);
        writtenAs_.insert_or_assign(relative, std::string());
    }
}

void DestinationWriter::discard(File& file) noexcept {
    file.fd.reset();
    if (file.folder && !file.writeLeaf.empty()) (void)::unlinkat(file.folder->get(), file.writeLeaf.c_str(), 0);
    if (file.replacing) forgetTemporary(file);
}

// Makes a folder only this user can enter, directly under the root so that renames out of it can
// stay on one file system. The name has 14 fixed characters and 16 hex digits, 31 bytes with the
// closing zero, which fits the buffer of 32.
fs::path DestinationWriter::makeStagingFolder() {
    for (int attempt = 0;; ++attempt) {
        unsigned char bytes[8];
        if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
            SystemError::throwOperation(errno, "getrandom", root_);
        }
        char name[32];
        std::snprintf(name, sizeof name, ".kavo-staging-%02x%02x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
        noteName(rootFd_.get(), name);
        if (::mkdirat(rootFd_.get(), name, 0700) == 0) {
            staging_ = root_ / name;
            return *staging_;
        }
        // A name clash is tried again with new random bytes, up to 18 attempts in all.
        if (errno != EEXIST || attempt > 16) SystemError::throwOperation(errno, "mkdir", root_ / name);
    }
}

void DestinationWriter::removeStaging() noexcept {
    if (!staging_) return;
    std::error_code ignored;
    fs::remove_all(*staging_, ignored);
    // Cleared so that a second call, as from the destructor after rollback(), does nothing.
    staging_.reset();
}

// The pool is stopped before the lock is taken, as its jobs lock mutex_ too. Temporaries are not
// among the cleanup records, so they are unlinked here before those are rolled back.
void DestinationWriter::rollback() noexcept {
    if (pool_) pool_->stop();
    removeStaging();
    std::lock_guard lock(mutex_);
    for (const auto& temporary : temporaries_) (void)::unlink(temporary.c_str());
    temporaries_.clear();
    cleanup_.rollback();
}

bool DestinationWriter::wrote(const std::string& relative) const {
    std::lock_guard lock(mutex_);
    return written_.contains(relative);
}

// Tells where the entry planned for this path ended up. A record in writtenAs_ decides first, with
// "" meaning that the file there came from a different entry; without one, the path counts if a
// file was written there.
std::optional<std::string> DestinationWriter::writtenAs(const std::string& planned) const {
    std::lock_guard lock(mutex_);
    if (auto found = writtenAs_.find(planned); found != writtenAs_.end()) {
        if (found->second.empty()) return std::nullopt;
        return found->second;
    }
    if (written_.contains(planned)) return planned;
    return std::nullopt;
}

// Does not wait for queued writes, so finishWrites() has to come first if the file may still be in
// the pool. The reason for a failure is dropped and -1 passed on.
UniqueFd DestinationWriter::openWritten(const std::string& relative) const {
    int fd = tree_->openFile(relative);
    return UniqueFd(fd >= 0 ? fd : -1);
}

}  // namespace kavo
