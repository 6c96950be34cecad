// Per-frame update: placeholder until the frame path lands.
#include "Qor_DX8_MediaTexture.h"

void Qor_DX8_MediaTexture::SetTexture(int) {}
D3DXVECTOR3 Qor_DX8_MediaTexture::GetPixelValue(int, int) { return D3DXVECTOR3(0, 0, 0); }
float Qor_DX8_MediaTexture::GetChannelValue(int) { return 0.0f; }
