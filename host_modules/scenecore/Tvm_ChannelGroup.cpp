/*
 * Keeps a group's project directory, cut to the buffer's size; a null or empty one counts as not
 * set and is read back as null.
 */
#include "host/Tvm_ChannelGroup.h"
#include <stdio.h>

Tvm_ChannelGroup::Tvm_ChannelGroup() : bHasProjectDirectory_(false) {
    szProjectDirectory_[0] = '\0';
}

Tvm_ChannelGroup::~Tvm_ChannelGroup() {}

const char* Tvm_ChannelGroup::GetProjectDirectory() {
    return bHasProjectDirectory_ ? szProjectDirectory_ : nullptr;
}

void Tvm_ChannelGroup::SetProjectDirectory(const char* directory) {
    bHasProjectDirectory_ = directory && directory[0];
    snprintf(szProjectDirectory_, sizeof(szProjectDirectory_), "%s", bHasProjectDirectory_ ? directory : "");
}
