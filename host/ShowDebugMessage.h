// A message sink of the host (Scenecore.dll).
#pragma once
#include "host/HostApi.h"

// Every message is recorded (text, and the integer when there is one) so a
// host program or test can read them back, handed to the listener if one is
// set, and echoed to standard error when echo is on.
class SCENECORE_API ShowDebugMessage {
public:
    typedef void (*Listener)(const ShowDebugMessage& sink, const char* text, bool hasValue, int value, void* context);

    explicit ShowDebugMessage(const char* sinkName = "host");
    ~ShowDebugMessage();

    void operator()(const char* text);
    void operator()(const char* text, int value);

    int GetCount() const;
    // Record index, 0 <= index < GetCount(); null / false / 0 outside.
    const char* GetText(int index) const;
    bool GetHasValue(int index) const;
    int GetValue(int index) const;
    // Number of recorded messages whose text equals text exactly.
    int CountOf(const char* text) const;
    void Clear();

    const char* GetSinkName() const;
    void SetEcho(bool on);
    void SetListener(Listener listener, void* context);

private:
    ShowDebugMessage(const ShowDebugMessage&) = delete;
    ShowDebugMessage& operator=(const ShowDebugMessage&) = delete;
    void Record(const char* text, bool hasValue, int value);

    struct Records;
    Records* pRecords_;
    char szSinkName_[32];
    bool bEcho_;
    Listener pListener_;
    void* pListenerContext_;
};
