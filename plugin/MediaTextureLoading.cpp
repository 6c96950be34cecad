// Source loading: placeholder until loading lands.
#include "Qor_DX8_MediaTexture.h"

bool Qor_DX8_MediaTexture::LoadTextureFromFile(char*) { bLoaded_ = false; return false; }
void Qor_DX8_MediaTexture::ReCreateTexture() {}
void Qor_DX8_MediaTexture::SetNoSound(bool on) { bNoSound_ = on; }
