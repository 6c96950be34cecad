/*
 * Collects messages in memory and passes them on. Both call operators end in Record, which stores
 * the message, then echoes it if echo is on, then calls the listener if one is set. The
 * index-based readers work on the stored entries, oldest first.
 */
#include "host/ShowDebugMessage.h"
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

// Defined here so that the standard library types stay out of the exported class's header.
struct ShowDebugMessage::Records {
    struct Entry {
        std::string text;
        bool hasValue;
        int value;
    };
    std::vector<Entry> entries;
};

ShowDebugMessage::ShowDebugMessage(const char* sinkName)
    : pRecords_(new Records), bEcho_(false), pListener_(nullptr), pListenerContext_(nullptr) {
    snprintf(szSinkName_, sizeof(szSinkName_), "%s", sinkName ? sinkName : "");
}

ShowDebugMessage::~ShowDebugMessage() {
    delete pRecords_;
}

void ShowDebugMessage::operator()(const char* text) {
    Record(text, false, 0);
}

void ShowDebugMessage::operator()(const char* text, int value) {
    Record(text, true, value);
}

void ShowDebugMessage::Record(const char* text, bool hasValue, int value) {
    if (!text)
        text = "";
    // Stored before the listener runs, so a listener can already read this message at index
    // GetCount() - 1.
    pRecords_->entries.push_back({text, hasValue, value});
    if (bEcho_) {
        if (hasValue)
            fprintf(stderr, "[%s] %s %d\n", szSinkName_, text, value);
        else
            fprintf(stderr, "[%s] %s\n", szSinkName_, text);
        fflush(stderr);
    }
    // A listener that sends a message to this same sink enters Record again and must stop the
    // recursion itself.
    if (pListener_)
        pListener_(*this, text, hasValue, value, pListenerContext_);
}

int ShowDebugMessage::GetCount() const {
    return static_cast<int>(pRecords_->entries.size());
}

// The pointer belongs to the stored entry. A later message can move the entries and Clear removes
// them, so copy the text to keep it.
const char* ShowDebugMessage::GetText(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return pRecords_->entries[index].text.c_str();
}

bool ShowDebugMessage::GetHasValue(int index) const {
    if (index < 0 || index >= GetCount())
        return false;
    return pRecords_->entries[index].hasValue;
}

int ShowDebugMessage::GetValue(int index) const {
    if (index < 0 || index >= GetCount())
        return 0;
    return pRecords_->entries[index].value;
}

int ShowDebugMessage::CountOf(const char* text) const {
    int count = 0;
    for (const Records::Entry& entry : pRecords_->entries)
        if (entry.text == text)
            ++count;
    return count;
}

void ShowDebugMessage::Clear() {
    pRecords_->entries.clear();
}

const char* ShowDebugMessage::GetSinkName() const {
    return szSinkName_;
}

void ShowDebugMessage::SetEcho(bool on) {
    bEcho_ = on;
}

void ShowDebugMessage::SetListener(Listener listener, void* context) {
    pListener_ = listener;
    pListenerContext_ = context;
}
