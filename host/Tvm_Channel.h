// Base of every channel of the host (Scenecore.dll).
#pragma once
#include "host/HostApi.h"
#include "host/ChannelType.h"

class HostContext;
class Tvm_ChannelGroup;
class Tvm_List;
class TvmFileSaver;
class TvmFileLoader;

class SCENECORE_API Tvm_Channel {
public:
    // Takes HostContext::GetCurrent() as its host context.
    Tvm_Channel();
    // Copies the name, type record, child creation count and host context;
    // not the group, the children or the time stamp.
    Tvm_Channel(const Tvm_Channel& other);
    Tvm_Channel& operator=(const Tvm_Channel& other);

    // Virtual table, in this slot order.
    virtual ~Tvm_Channel();
    virtual int CallChannel(int message, void* data);
    virtual void OneTimeInitialize();
    virtual void DoEvent(int event);
    virtual ChannelType GetChannelType() const;
    // Common channel data: the chunk "TVCH" with one block, the channel name.
    virtual bool SaveChannel(TvmFileSaver& saver);
    // Reads the next "TVCH" chunk and makes it the loader's current channel
    // section; false when there is none.
    virtual bool LoadChannel(TvmFileLoader& loader, Tvm_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int type);
    virtual Tvm_Channel* GetChannelFromChannel(int index);
    virtual unsigned long GetTimeStamp() const;
    virtual void SetTimeStamp(unsigned long stamp);
    virtual void DoDependencyInit(Tvm_List* dependencies);
    virtual bool CheckIndexNrRemoval(int index);
    virtual Tvm_Channel* GetInternalChild(int index);
    virtual bool CheckPublicChannelInstanceRemoval(Tvm_Channel* channel);
    virtual void AddMetaData(const char* key, const char* value);
    virtual void SetChannelGroup(Tvm_ChannelGroup* group);
    virtual void* GetFeedbackClass();

    void SetChannelName(const char* name);
    const char* GetChannelName() const;
    void SetChildCreationCount(int count);
    int GetChildCreationCount() const;
    // The record GetChannelType returns; the host sets it after creation.
    void SetChannelTypeRecord(const ChannelType& type);
    Tvm_ChannelGroup* GetChannelGroup() const;
    HostContext* GetHostContext() const;
    void SetHostContext(HostContext* context);
    // Children are borrowed: the channel never destroys them.
    void AddChild(Tvm_Channel* child);
    int GetChildCount() const;
    Tvm_Channel* GetChild(int index) const;

protected:
    char szChannelName_[64];
    ChannelType channelType_;
    int iChildCreationCount_;
    unsigned long ulTimeStamp_;
    Tvm_ChannelGroup* pChannelGroup_;
    HostContext* pHostContext_;
    Tvm_Channel* pChildren_[16];
    int iChildCount_;
};
