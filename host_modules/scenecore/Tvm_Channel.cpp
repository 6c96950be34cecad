/*
 * Keeps a channel's name, type record, group, host context and a fixed array of child pointers,
 * and gives plain defaults for the remaining calls, which do nothing or return a constant.
 * SaveChannel and LoadChannel are a pair: the name is the one thing stored, in a block tagged
 * TVCH. Children and group are held as bare pointers, and the destructor deletes neither.
 */
#include "host/Tvm_Channel.h"
#include "host/HostContext.h"
#include "host/TvmFileSaver.h"
#include "host/TvmFileLoader.h"
#include "host_modules/scenecore/ItemAt.h"
#include <stdio.h>
#include <string.h>

// The host context is taken once, here; a later change of the current one reaches this channel
// only through SetHostContext or an assignment.
Tvm_Channel::Tvm_Channel()
    : iChildCreationCount_(0), ulTimeStamp_(0), pChannelGroup_(nullptr), pHostContext_(HostContext::GetCurrent()),
      iChildCount_(0) {
    szChannelName_[0] = '\0';
    memset(pChildren_, 0, sizeof(pChildren_));
}

// A copy takes name, type, creation count and host context, but starts without group, children or
// time stamp, so copying does not list the same children under a second parent.
Tvm_Channel::Tvm_Channel(const Tvm_Channel& other)
    : channelType_(other.channelType_), iChildCreationCount_(other.iChildCreationCount_), ulTimeStamp_(0),
      pChannelGroup_(nullptr), pHostContext_(other.pHostContext_), iChildCount_(0) {
    memcpy(szChannelName_, other.szChannelName_, sizeof(szChannelName_));
    memset(pChildren_, 0, sizeof(pChildren_));
}

// Unlike the copy constructor, assignment leaves the target's own group, children and time stamp
// as they were.
Tvm_Channel& Tvm_Channel::operator=(const Tvm_Channel& other) {
    if (this != &other) {
        memcpy(szChannelName_, other.szChannelName_, sizeof(szChannelName_));
        channelType_ = other.channelType_;
        iChildCreationCount_ = other.iChildCreationCount_;
        pHostContext_ = other.pHostContext_;
    }
    return *this;
}

Tvm_Channel::~Tvm_Channel() {}

int Tvm_Channel::CallChannel(int, void*) {
    return 0;
}
void Tvm_Channel::OneTimeInitialize() {}
void Tvm_Channel::DoEvent(int) {}

ChannelType Tvm_Channel::GetChannelType() const {
    return channelType_;
}

bool Tvm_Channel::SaveChannel(TvmFileSaver& saver) {
    // The closing zero is counted and saved: the name "Cam" makes a block of 4 bytes.
    unsigned long length = static_cast<unsigned long>(strlen(szChannelName_)) + 1;
    return saver.SaveTag("TVCH") && saver.SaveBlockSize(length) && saver.SaveDataToFile(szChannelName_, length);
}

bool Tvm_Channel::LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group) {
    if (!loader.BeginNextChannel())
        return false;
    if (!loader.GetInfoIfTag("TVCH"))
        return false;
    // The block is read into a local buffer, so the checks below can fail without changing the
    // present name.
    char name[sizeof(szChannelName_)];
    // CopyTagDataToPointer gets no buffer size, so an oversized block has to be refused before the
    // copy.
    if (loader.GetSizeDataBlock(false) > sizeof(name))
        return false;
    memset(name, 0, sizeof(name));
    loader.CopyTagDataToPointer(name);
    // A block that fills the whole buffer may come without a closing zero.
    name[sizeof(name) - 1] = '\0';
    memcpy(szChannelName_, name, sizeof(szChannelName_));
    if (group)
        SetChannelGroup(group);
    return true;
}

void Tvm_Channel::SetChannelInterfaceType(int) {}
// This and GetInternalChild use the same numbering as GetChild, the order in which children were
// added.
Tvm_Channel* Tvm_Channel::GetChannelFromChannel(int index) {
    return GetChild(index);
}
unsigned long Tvm_Channel::GetTimeStamp() const {
    return ulTimeStamp_;
}
void Tvm_Channel::SetTimeStamp(unsigned long stamp) {
    ulTimeStamp_ = stamp;
}
void Tvm_Channel::DoDependencyInit(Tvm_List*) {}
bool Tvm_Channel::CheckIndexNrRemoval(int) {
    return true;
}
Tvm_Channel* Tvm_Channel::GetInternalChild(int index) {
    return GetChild(index);
}
bool Tvm_Channel::CheckPublicChannelInstanceRemoval(Tvm_Channel*) {
    return true;
}
void Tvm_Channel::AddMetaData(const char*, const char*) {}
void Tvm_Channel::SetChannelGroup(Tvm_ChannelGroup* group) {
    pChannelGroup_ = group;
}
void* Tvm_Channel::GetFeedbackClass() {
    return nullptr;
}

void Tvm_Channel::SetChannelName(const char* name) {
    // A long name is cut to fit with its closing zero, and null becomes the empty name.
    snprintf(szChannelName_, sizeof(szChannelName_), "%s", name ? name : "");
}

const char* Tvm_Channel::GetChannelName() const {
    return szChannelName_;
}
void Tvm_Channel::SetChildCreationCount(int count) {
    iChildCreationCount_ = count;
}
int Tvm_Channel::GetChildCreationCount() const {
    return iChildCreationCount_;
}
void Tvm_Channel::SetChannelTypeRecord(const ChannelType& type) {
    channelType_ = type;
}
Tvm_ChannelGroup* Tvm_Channel::GetChannelGroup() const {
    return pChannelGroup_;
}
HostContext* Tvm_Channel::GetHostContext() const {
    return pHostContext_;
}
void Tvm_Channel::SetHostContext(HostContext* context) {
    pHostContext_ = context;
}

void Tvm_Channel::AddChild(Tvm_Channel* child) {
    // Once the array is full a further child is left out and the count stays the same.
    if (iChildCount_ < static_cast<int>(sizeof(pChildren_) / sizeof(pChildren_[0])))
        pChildren_[iChildCount_++] = child;
}

int Tvm_Channel::GetChildCount() const {
    return iChildCount_;
}

Tvm_Channel* Tvm_Channel::GetChild(int index) const {
    return ItemAt(pChildren_, iChildCount_, index);
}
