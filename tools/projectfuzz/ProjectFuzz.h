// Damaged and hostile project files, made from a seed, and a run that loads
// them all through the plug-in's channel in this one process: each project's
// channel parts are loaded by the host's loader into channels of their own,
// bound a few times on the device and deleted again.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/avigen/avigen.h"
#include "tools/common/FileBytes.h"
#include "tests/support/process_usage.h"

class Qor_DX8_MediaTexture;

namespace persist {
struct ChannelPart;
}

namespace projectfuzz {

using processusage::Measure;
using processusage::Usage;

typedef std::vector<uint8_t> Bytes;
struct Random;

// A media file the projects embed or name. Decoded media (compressed video)
// cost the platform far more per live graph than uncompressed files.
struct Media {
    std::string name;  // bare file name, as a project names it
    Bytes bytes;
    bool decoded = false;
};

// Project number index of the run with this seed; the same three always
// give the same file. kind says what was done to it.
class Generator {
public:
    Generator(uint32_t seed, const std::vector<Media>& media, const std::vector<Bytes>& savedProjects, int maxChannels,
              int maxDecodedChannels, bool damageMedia, bool urlChannels);
    Bytes Make(int index, std::string* kind) const;

private:
    persist::ChannelPart Kept(persist::ChannelPart part) const;
    // The project of the one part, as kept.
    Bytes ProjectOf(const persist::ChannelPart& part) const;
    size_t FirstPlainMedia() const;
    // The kinds of project that are made anew rather than from a base.
    Bytes NamedSource(Random& random, size_t plain, std::string* kind) const;
    Bytes LongName(Random& random, size_t plain) const;
    Bytes ManyChannels(Random& random, size_t plain) const;
    Bytes OddSettings(Random& random) const;
    Bytes OtherMedia(Random& random, std::string* kind) const;
    struct Base {
        Bytes bytes;
        size_t intactFrom;  // bytes from here on are embedded media, left whole
    };
    void AddBase(const Bytes& bytes);

    uint32_t seed_;
    const std::vector<Media>& media_;
    std::vector<Base> bases_;
    int maxChannels_;
    int maxDecodedChannels_;
    bool damageMedia_;
    bool urlChannels_;
};

struct Options {
    int files = 5000;
    int first = 0;  // index of the first project
    uint32_t seed = 1;
    int binds = 4;         // rounds of SetTexture on every channel
    int maxChannels = 24;  // channel parts a project may hold
    // Live graphs of decoded media in one project. Under Wine on Linux each
    // H.264 decoder runs threads with the shell's stack limit as their stack
    // size; with 8 MiB, about five of them fill the 32-bit address space and
    // the next graph's decoder cannot start (and with sound, its load waits
    // for ever). See the README.
    int maxDecodedChannels = 3;
    // The platform's own parsers can wait for ever on a damaged MP4 or AVI
    // header (a bare IGraphBuilder::RenderFile does too), which would end the
    // run there; so embedded media keep their bytes unless this is set.
    bool damageMedia = false;
    // Channels whose media type is URL. Where no URL source exists (Wine),
    // each of their loads fails, and the platform keeps a thread and a few
    // megabytes for every URL it could not open.
    bool urlChannels = true;
    DWORD slowMs = 10000;   // a load or delete slower than this is reported
    DWORD hangMs = 0;       // ends the process when one takes this long; 0 never
    int sampleEvery = 500;  // usage readings every so many projects
    int cleanCacheEvery = 50;
    std::string onlyKind;  // when set, projects of other kinds are skipped
    std::string workDir;   // scratch: app\, project\ and the current file
    bool verbose = false;  // a line per project
};

struct Sample {
    int done;   // projects loaded before the reading
    int parts;  // channel parts loaded before it
    Usage usage;
};

struct Report {
    int files = 0;
    int unopened = 0;  // not a project at all: the loader refused the file
    int parts = 0;     // channel parts loaded
    int rendered = 0;  // of them, playable right after the load
    int slow = 0;
    DWORD slowestMs = 0;
    int slowestFile = -1;
    std::string slowestWhat;
    std::vector<std::string> slowLoads;
    std::vector<Sample> samples;
    std::map<std::string, int> kinds;
    std::map<std::string, int> messages;
};

typedef Qor_DX8_MediaTexture* (*ChannelFactory)();
typedef void (*SampleListener)(const Sample& sample);

// Writes the media into the project folder (so names relative to it load),
// saves one real project per media file through the plug-in, then loads the
// projects. The device must be set on the default device source.
bool Run(const Options& options, ChannelFactory newChannel, const std::vector<Media>& media, Report* report,
         SampleListener onSample = nullptr);

// The file of the project being loaded, kept for reproducing a crash.
std::string CurrentProjectPath(const Options& options);
// What the run is doing right now, for a crash handler: "file 12 (kind): op".
const char* CurrentActivity();

void PrintReport(const Options& options, const Report& report, FILE* out);

std::string Megabytes(SIZE_T bytes);

using filebytes::RemoveTree;

// Writes an AVI of avigen's into folder, takes its bytes as one more medium
// and deletes the file again; false with error set when it cannot.
bool AddAviMedia(const std::string& folder, const char* name, const avigen::Options& avi, std::vector<Media>* media,
                 std::string* error);

// The media every run embeds besides the caller's: a numbered clip, one with
// sound and a tiny one, all avigen's.
bool AddGeneratedMedia(const std::string& folder, std::vector<Media>* media, std::string* error);

}  // namespace projectfuzz
