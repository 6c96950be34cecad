// Remembered builds: recording a finished graph behind its source, and
// building the next graph of its kind from the record, step by checked step.
#include "player/GraphRecipe.h"

#include <dvdmedia.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dshowbase/comptr.h"
#include "dshowbase/mtype.h"
#include "player/GraphWalk.h"
#include "player/SourceKind.h"
#include "player/SourceNames.h"

namespace graphrecipe {
namespace {

// A process keeps this many kinds; the one used longest ago goes first.
const size_t kMostKinds = 32;

// The parts of a media type that decide which filters can take a stream:
// the type's three GUIDs and, in its format, the codec and sample layout.
// Picture size, rates and lengths differ from file to file of one kind.
struct TypeKey {
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    GUID format = GUID_NULL;
    DWORD codec = 0;    // biCompression, or wFormatTag
    WORD bits = 0;      // biBitCount, or wBitsPerSample
    WORD channels = 0;  // nChannels of sound
    bool operator==(const TypeKey& o) const {
        return IsEqualGUID(major, o.major) && IsEqualGUID(subtype, o.subtype) && IsEqualGUID(format, o.format) &&
               codec == o.codec && bits == o.bits && channels == o.channels;
    }
    bool operator!=(const TypeKey& o) const { return !(*this == o); }
};

// The bitmap header of a video format; the MPEG formats begin with the
// plain video headers.
const BITMAPINFOHEADER* BitmapOf(const AM_MEDIA_TYPE& type) {
    if (!type.pbFormat)
        return nullptr;
    if ((IsEqualGUID(type.formattype, FORMAT_VideoInfo) || IsEqualGUID(type.formattype, FORMAT_MPEGVideo)) &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    if ((IsEqualGUID(type.formattype, FORMAT_VideoInfo2) || IsEqualGUID(type.formattype, FORMAT_MPEG2Video)) &&
        type.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
    return nullptr;
}

TypeKey KeyOf(const AM_MEDIA_TYPE& type) {
    TypeKey key;
    key.major = type.majortype;
    key.subtype = type.subtype;
    key.format = type.formattype;
    if (const BITMAPINFOHEADER* bitmap = BitmapOf(type)) {
        key.codec = bitmap->biCompression;
        key.bits = bitmap->biBitCount;
    } else if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) && type.pbFormat &&
               type.cbFormat >= sizeof(WAVEFORMAT)) {
        const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        key.codec = wave->wFormatTag;
        key.channels = wave->nChannels;
        if (type.cbFormat >= sizeof(PCMWAVEFORMAT))
            key.bits = wave->wBitsPerSample;
    }
    return key;
}

bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    return IsEqualGUID(a.majortype, b.majortype) && IsEqualGUID(a.subtype, b.subtype) &&
           IsEqualGUID(a.formattype, b.formattype) && a.cbFormat == b.cbFormat &&
           (a.cbFormat == 0 || (a.pbFormat && b.pbFormat && memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}

// Calls visit(type) for each type the pin offers until it returns false;
// visit may keep the type (returning it through *kept), else it is freed.
template <class Visit>
void ForEachOffered(IPin* pin, Visit visit) {
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Put())) || !types)
        return;
    AM_MEDIA_TYPE* type = nullptr;
    bool more = true;
    while (more && types->Next(1, &type, nullptr) == S_OK && type) {
        bool kept = false;
        more = visit(type, &kept);
        if (!kept)
            DeleteMediaType(type);
        type = nullptr;
    }
}

std::wstring PinId(IPin* pin) {
    LPWSTR id = nullptr;
    if (FAILED(pin->QueryId(&id)) || !id)
        return std::wstring();
    std::wstring text(id);
    CoTaskMemFree(id);
    return text;
}

CLSID ClassOf(IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    if (FAILED(filter->GetClassID(&clsid)))
        return GUID_NULL;
    return clsid;
}

// An output pin as the filter offers it before it is connected: the pin and
// the first type it offers, which tells what the stream carries.
struct PinOffer {
    std::wstring pin;
    TypeKey first;
    bool operator==(const PinOffer& o) const { return pin == o.pin && first == o.first; }
};
using Offers = std::vector<PinOffer>;

Offers OffersOf(IBaseFilter* filter) {
    Offers offers;
    graphwalk::ForEachPin(filter, [&](IPin* pin) {
        if (graphwalk::IsOutputPin(pin)) {
            PinOffer offer;
            offer.pin = PinId(pin);
            ForEachOffered(pin, [&](AM_MEDIA_TYPE* type, bool*) {
                offer.first = KeyOf(*type);
                return false;
            });
            offers.push_back(offer);
        }
        return true;
    });
    return offers;
}

// Where a recipe's filters stand in its list: the two the build adds itself,
// then the graph manager's in the order they were connected.
const int kSource = 0;
const int kRenderer = 1;

struct FilterEntry {
    CLSID clsid = GUID_NULL;  // GUID_NULL for ours
    std::wstring name;        // its name in the graph
    Offers offers;            // its output pins once its inputs are connected
};

struct Link {
    int from = 0;
    std::wstring fromPin;
    int to = 0;
    std::wstring toPin;
    CMediaType type;  // the connection's type
};

struct Recipe {
    std::string extension;
    bool sound = false;
    // The type the source was given the file with, when it takes files.
    bool sourceLoads = false;
    CMediaType sourceLoad;
    std::vector<FilterEntry> filters;
    std::vector<Link> links;  // each filter's inputs before its outputs
    // The places of the filters in the order the graph had them added: the
    // graph manager changes the filters' states in an order of its own that
    // goes by it for filters of the same rank.
    std::vector<int> added;
};

// Only the host's thread builds graphs.
std::vector<Recipe> g_book;
Counts g_counts;

// The extension of a local file, in lower case; false for an address, whose
// graph has a source of its own kind.
bool KindOfPath(const char* path, std::string* extension) {
    if (!path || sourcekind::IsAddress(path))
        return false;
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/')
            name = c + 1;
    const char* dot = strrchr(name, '.');
    extension->clear();
    if (dot)
        for (const char* c = dot + 1; *c; ++c) extension->push_back(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return true;
}

// Whether two recipes start the same way: the same first link from the
// source to a filter of the same class.
bool SameFirstLink(const Recipe& a, const Recipe& b) {
    if (a.links.empty() || b.links.empty())
        return false;
    const Link& x = a.links[0];
    const Link& y = b.links[0];
    return x.from == y.from && x.fromPin == y.fromPin && x.to == y.to && x.toPin == y.toPin &&
           IsEqualGUID(a.filters[x.to].clsid, b.filters[y.to].clsid);
}

// Whether b is a build of a's kind: the same file kind, the same source, the
// same splitter offering the same streams.
bool SameKind(const Recipe& a, const Recipe& b) {
    return a.extension == b.extension && a.sound == b.sound && IsEqualGUID(a.filters[0].clsid, b.filters[0].clsid) &&
           a.filters[0].offers == b.filters[0].offers && SameFirstLink(a, b) &&
           a.filters[a.links[0].to].offers == b.filters[b.links[0].to].offers;
}

// Orders the links so that every filter's inputs come before its outputs,
// as the graph manager connects them (upstream first). False if the links
// go round in a circle.
bool OrderUpstreamFirst(std::vector<Link>* links, size_t filters) {
    std::vector<int> inputsLeft(filters, 0);
    for (const Link& link : *links) ++inputsLeft[link.to];
    std::vector<Link> ordered;
    std::vector<bool> taken(links->size(), false);
    bool progress = true;
    while (ordered.size() < links->size() && progress) {
        progress = false;
        for (size_t i = 0; i < links->size(); ++i) {
            if (taken[i] || inputsLeft[(*links)[i].from] != 0)
                continue;
            taken[i] = true;
            progress = true;
            --inputsLeft[(*links)[i].to];
            ordered.push_back((*links)[i]);
        }
    }
    if (ordered.size() < links->size())
        return false;
    links->swap(ordered);
    return true;
}

// A filter the graph manager added, as a recipe can make it again: by class
// alone, so not one that opens or writes a file.
bool TakeEntry(IBaseFilter* filter, FilterEntry* entry) {
    entry->clsid = ClassOf(filter);
    if (IsEqualGUID(entry->clsid, GUID_NULL))
        return false;
    ComPtr<IFileSourceFilter> fileSource;
    ComPtr<IFileSinkFilter> fileSink;
    if (SUCCEEDED(filter->QueryInterface(IID_IFileSourceFilter, fileSource.PutVoid())) ||
        SUCCEEDED(filter->QueryInterface(IID_IFileSinkFilter, fileSink.PutVoid())))
        return false;
    FILTER_INFO info;
    if (FAILED(filter->QueryFilterInfo(&info)))
        return false;
    ReleaseAndNull(info.pGraph);
    entry->name = info.achName;
    entry->offers = OffersOf(filter);
    return true;
}

// The filter's place among filters, added at the end if it is not there.
int PlaceOf(IBaseFilter* filter, std::vector<ComPtr<IBaseFilter>>* filters, bool* added) {
    *added = false;
    for (size_t i = 0; i < filters->size(); ++i)
        if ((*filters)[i].Get() == filter)
            return static_cast<int>(i);
    filter->AddRef();
    filters->push_back(ComPtr<IBaseFilter>(filter));
    *added = true;
    return static_cast<int>(filters->size() - 1);
}

// Reads the finished graph behind the source into *recipe. False if it
// cannot be made again from the record.
bool Record(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer, Recipe* recipe) {
    std::vector<ComPtr<IBaseFilter>> seen;
    source->AddRef();
    seen.push_back(ComPtr<IBaseFilter>(source));
    renderer->AddRef();
    seen.push_back(ComPtr<IBaseFilter>(renderer));
    recipe->filters.resize(2);
    recipe->filters[kSource].clsid = ClassOf(source);
    recipe->filters[kSource].offers = OffersOf(source);
    ComPtr<IFileSourceFilter> file;
    if (SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid())) && file) {
        LPOLESTR name = nullptr;
        AM_MEDIA_TYPE type = {};
        if (SUCCEEDED(file->GetCurFile(&name, &type))) {
            recipe->sourceLoad = type;
            recipe->sourceLoads = true;
            FreeMediaType(type);
        }
        CoTaskMemFree(name);
    }

    bool ok = true;
    bool rendererReached = false;
    // Every filter reached from the source, each output link once.
    for (size_t i = 0; ok && i < seen.size(); ++i) {
        IBaseFilter* filter = seen[i].Get();
        graphwalk::ForEachPin(filter, [&](IPin* pin) {
            ComPtr<IPin> peer;
            if (!graphwalk::IsOutputPin(pin) || FAILED(pin->ConnectedTo(peer.Put())) || !peer)
                return true;
            PIN_INFO info;
            if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) {
                ok = false;
                return false;
            }
            ComPtr<IBaseFilter> next(info.pFilter);
            bool added = false;
            Link link;
            link.from = static_cast<int>(i);
            link.fromPin = PinId(pin);
            link.to = PlaceOf(next.Get(), &seen, &added);
            link.toPin = PinId(peer.Get());
            if (added) {
                FilterEntry entry;
                ok = TakeEntry(next.Get(), &entry);
                recipe->filters.push_back(entry);
            }
            AM_MEDIA_TYPE type;
            if (ok && SUCCEEDED(pin->ConnectionMediaType(&type))) {
                link.type = type;
                FreeMediaType(type);
            } else {
                ok = false;
            }
            ok = ok && !link.fromPin.empty() && !link.toPin.empty();
            rendererReached = rendererReached || link.to == kRenderer;
            recipe->links.push_back(link);
            return ok;
        });
    }
    // Filters that stand in the graph unconnected are made again too.
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        bool added = false;
        recipe->added.push_back(PlaceOf(filter, &seen, &added));
        if (added) {
            FilterEntry entry;
            ok = ok && TakeEntry(filter, &entry);
            recipe->filters.push_back(entry);
        }
        return ok;
    });
    // The graph lists its filters newest or oldest first; the build added
    // the renderer before the source.
    const auto ours = std::find(recipe->added.begin(), recipe->added.end(), kRenderer);
    const auto theirs = std::find(recipe->added.begin(), recipe->added.end(), kSource);
    if (theirs < ours)
        std::reverse(recipe->added.begin(), recipe->added.end());
    return ok && rendererReached && recipe->added.size() == recipe->filters.size() &&
           recipe->links[0].from == kSource && OrderUpstreamFirst(&recipe->links, recipe->filters.size());
}

// One attempt at building from a recipe; whatever it added goes again if it
// is given up.
class Attempt {
public:
    Attempt(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer) : graph_(graph) {
        source->AddRef();
        filters_.push_back(ComPtr<IBaseFilter>(source));
        renderer->AddRef();
        filters_.push_back(ComPtr<IBaseFilter>(renderer));
        checked_.assign(2, false);
        checked_[kSource] = true;  // chosen by its offers
    }

    // Whether a class of the recipe could not be made: the record no longer
    // fits this system.
    bool Unmade() const { return unmade_; }

    IBaseFilter* Filter(int place) const {
        return place < static_cast<int>(filters_.size()) ? filters_[place].Get() : nullptr;
    }

    // Makes the recipe's filter at place and adds it under its name, unless
    // it is in the graph already.
    bool Make(const Recipe& recipe, int place) {
        if (place >= static_cast<int>(filters_.size())) {
            filters_.resize(place + 1);
            checked_.resize(place + 1, false);
        }
        if (filters_[place])
            return true;
        const FilterEntry& entry = recipe.filters[place];
        ComPtr<IBaseFilter> filter;
        if (FAILED(CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid())) ||
            !filter) {
            unmade_ = true;
            return false;
        }
        if (FAILED(graph_->AddFilter(filter.Get(), entry.name.c_str())))
            return false;
        added_.push_back(filter);
        filters_[place] = filter;
        return true;
    }

    // Whether the filter at place offers on its outputs what the recipe's
    // did; asked once, when its inputs are connected.
    bool OffersAsRemembered(const Recipe& recipe, int place) {
        if (checked_[place])
            return true;
        checked_[place] = OffersOf(filters_[place].Get()) == recipe.filters[place].offers;
        return checked_[place];
    }

    // Makes the link's connection with a type of the remembered kind and
    // checks the type it got.
    bool Connect(const Recipe& recipe, const Link& link) {
        if (!Make(recipe, link.from) || !Make(recipe, link.to) || !OffersAsRemembered(recipe, link.from))
            return false;
        ComPtr<IPin> out, in;
        if (FAILED(filters_[link.from]->FindPin(link.fromPin.c_str(), out.Put())) || !out ||
            FAILED(filters_[link.to]->FindPin(link.toPin.c_str(), in.Put())) || !in)
            return false;
        AM_MEDIA_TYPE* type = TypeFor(out.Get(), in.Get(), link.type);
        const HRESULT hr = graph_->ConnectDirect(out.Get(), in.Get(), type ? type : &link.type);
        DeleteMediaType(type);
        if (FAILED(hr))
            return false;
        made_.push_back(out);
        made_.push_back(in);
        AM_MEDIA_TYPE got;
        if (FAILED(out->ConnectionMediaType(&got)))
            return false;
        const bool same = KeyOf(got) == KeyOf(link.type);
        FreeMediaType(got);
        return same;
    }

    // Makes the recipe's filters in the order the graph had them, up to the
    // one at place (all of them for -1).
    bool MakeUpTo(const Recipe& recipe, int place) {
        for (int other : recipe.added) {
            if (other == place)
                break;
            if (!Make(recipe, other))
                return false;
        }
        return true;
    }

    // Puts the graph back as it was before the attempt.
    void Undo() {
        for (const ComPtr<IPin>& pin : made_) graph_->Disconnect(pin.Get());
        for (size_t i = added_.size(); i-- > 0;) graph_->RemoveFilter(added_[i].Get());
        made_.clear();
        added_.clear();
    }

private:
    // The type to connect with: of the types the output pin and then the
    // input pin offer, the remembered type itself, else the first of its
    // kind; null if neither offers one (the remembered type is tried then).
    static AM_MEDIA_TYPE* TypeFor(IPin* out, IPin* in, const AM_MEDIA_TYPE& remembered) {
        AM_MEDIA_TYPE* best = nullptr;
        bool exact = false;
        const TypeKey key = KeyOf(remembered);
        for (IPin* pin : {out, in}) {
            if (exact)
                break;
            ForEachOffered(pin, [&](AM_MEDIA_TYPE* type, bool* kept) {
                if (SameType(*type, remembered)) {
                    DeleteMediaType(best);
                    best = type;
                    exact = true;
                } else if (!best && KeyOf(*type) == key) {
                    best = type;
                } else {
                    return true;
                }
                *kept = true;
                return !exact;
            });
        }
        return best;
    }

    IGraphBuilder* graph_;                      // the caller's
    bool unmade_ = false;                       // a class could not be made
    std::vector<ComPtr<IBaseFilter>> filters_;  // by the recipe's places
    std::vector<bool> checked_;                 // offers checked, by place
    std::vector<ComPtr<IBaseFilter>> added_;    // in the order added
    std::vector<ComPtr<IPin>> made_;            // both ends of each connection made
};

// Drops the book's entries at the places given, and moves the one at
// front (if not past the book's end) to the front: the kind used last.
void Reorder(std::vector<size_t> drop, size_t front) {
    std::vector<Recipe> book;
    if (front < g_book.size())
        book.push_back(g_book[front]);
    drop.push_back(front);
    for (size_t i = 0; i < g_book.size(); ++i)
        if (std::find(drop.begin(), drop.end(), i) == drop.end())
            book.push_back(g_book[i]);
    g_book.swap(book);
}

}  // namespace

HRESULT AddSource(IGraphBuilder* graph, const char* path, bool sound, IBaseFilter** source) {
    std::string extension;
    if (!source)
        return E_POINTER;
    *source = nullptr;
    if (!graph || !KindOfPath(path, &extension))
        return E_INVALIDARG;
    const Recipe* recipe = nullptr;
    for (const Recipe& r : g_book) {
        if (r.extension == extension && r.sound == sound && r.sourceLoads) {
            recipe = &r;
            break;
        }
    }
    if (!recipe)
        return VFW_E_NOT_FOUND;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(recipe->filters[kSource].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  filter.PutVoid());
    if (FAILED(hr) || !filter)
        return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IFileSourceFilter> file;
    hr = filter->QueryInterface(IID_IFileSourceFilter, file.PutVoid());
    if (FAILED(hr) || !file)
        return FAILED(hr) ? hr : E_FAIL;
    // The file's name as the graph manager would have had it.
    WCHAR wide[mediatexture::kPathChars];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, mediatexture::kPathChars))
        return E_INVALIDARG;
    hr = file->Load(wide, &recipe->sourceLoad);
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(filter.Get(), L"SOURCE");
    if (FAILED(hr))
        return hr;
    ++g_counts.sourcesMade;
    *source = filter.Detach();
    return S_OK;
}

bool SameSource(IBaseFilter* a, IBaseFilter* b) {
    return a && b && IsEqualGUID(ClassOf(a), ClassOf(b)) && OffersOf(a) == OffersOf(b);
}

bool Replay(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer, const char* path, bool sound) {
    std::string extension;
    if (!graph || !source || !renderer || !KindOfPath(path, &extension))
        return false;
    const CLSID sourceClass = ClassOf(source);
    std::vector<size_t> candidates;
    Offers sourceOffers;
    bool offersRead = false;
    for (size_t i = 0; i < g_book.size(); ++i) {
        const Recipe& r = g_book[i];
        if (r.extension != extension || r.sound != sound || !IsEqualGUID(r.filters[kSource].clsid, sourceClass))
            continue;
        if (!offersRead) {
            sourceOffers = OffersOf(source);
            offersRead = true;
        }
        if (r.filters[kSource].offers == sourceOffers)
            candidates.push_back(i);
    }
    if (candidates.empty())
        return false;

    // The kinds used last lead. The first link tells the kinds apart: the
    // filter behind the source must take the file, and its offers tell which
    // remembered build of that start this file is. One that does not take it,
    // or offers what none of them has, goes again, and the next start is
    // tried. Past the first link, a failing step ends the attempt.
    std::vector<size_t> started;
    std::vector<size_t> broken;  // records that no longer fit
    for (size_t lead : candidates) {
        bool tried = false;
        for (size_t s : started) tried = tried || SameFirstLink(g_book[s], g_book[lead]);
        if (tried)
            continue;
        started.push_back(lead);
        Attempt attempt(graph, source, renderer);
        const int head = g_book[lead].links[0].to;
        bool ok = attempt.MakeUpTo(g_book[lead], head) && attempt.Connect(g_book[lead], g_book[lead].links[0]);
        size_t chosen = lead;
        if (!ok) {
            if (attempt.Unmade())
                for (size_t c : candidates)
                    if (SameFirstLink(g_book[c], g_book[lead]))
                        broken.push_back(c);
            attempt.Undo();
            continue;
        }
        if (head != kRenderer && !attempt.OffersAsRemembered(g_book[lead], head)) {
            const Offers offers = OffersOf(attempt.Filter(head));
            chosen = g_book.size();
            for (size_t c : candidates)
                if (c != lead && SameFirstLink(g_book[c], g_book[lead]) && g_book[c].filters[head].offers == offers)
                    chosen = c;
            if (chosen == g_book.size()) {
                attempt.Undo();
                continue;
            }
            // What was made so far stands at the lead record's places, with
            // filters it added before the splitter (a sound renderer) that
            // the chosen one may not have: left in the graph unconnected, a
            // sound renderer would become its clock. The chosen record is
            // built from its own start.
            attempt.Undo();
            attempt = Attempt(graph, source, renderer);
            ok = attempt.MakeUpTo(g_book[chosen], head) && attempt.Connect(g_book[chosen], g_book[chosen].links[0]) &&
                 attempt.OffersAsRemembered(g_book[chosen], head);
        }
        const Recipe& recipe = g_book[chosen];
        ok = ok && attempt.MakeUpTo(recipe, -1);
        for (size_t i = 1; ok && i < recipe.links.size(); ++i) ok = attempt.Connect(recipe, recipe.links[i]);
        if (!ok) {
            broken.push_back(chosen);
            attempt.Undo();
            break;
        }
        Reorder(broken, chosen);
        ++g_counts.replayed;
        return true;
    }
    // The usual build that follows is remembered in place of a broken one.
    Reorder(broken, g_book.size());
    ++g_counts.fellBack;
    return false;
}

void Remember(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer, const char* path, bool sound) {
    Recipe recipe;
    if (!graph || !source || !renderer || !KindOfPath(path, &recipe.extension))
        return;
    recipe.sound = sound;
    if (!Record(graph, source, renderer, &recipe))
        return;
    for (size_t i = 0; i < g_book.size(); ++i) {
        if (SameKind(g_book[i], recipe)) {
            g_book.erase(g_book.begin() + i);
            break;
        }
    }
    g_book.insert(g_book.begin(), recipe);
    if (g_book.size() > kMostKinds)
        g_book.pop_back();
    ++g_counts.remembered;
}

Counts GetCounts() {
    return g_counts;
}

void ForgetAll() {
    g_book.clear();
}

int ReplaceClass(REFCLSID from, REFCLSID to) {
    int changed = 0;
    for (Recipe& recipe : g_book)
        for (FilterEntry& entry : recipe.filters)
            if (IsEqualGUID(entry.clsid, from)) {
                entry.clsid = to;
                ++changed;
            }
    return changed;
}

}  // namespace graphrecipe
