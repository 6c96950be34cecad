/*
 * Draws either a lit, turning cube or a grid of flat tiles through Direct3D 9. For the cube,
 * SetupScene sets the camera, light and states, then Turn sets the world transform before Draw
 * sends the mesh. For tiles, BeginTiles must come before DrawTile, which relies on its vertex
 * format. The device holds these states between calls, so going back to the cube after tiles needs
 * SetupScene again for depth testing and culling.
 */
#include "tools/mtplay/Drawing.h"

#include <d3dx9.h>

namespace {

// The flags must match the field order of CubeMesh::Vertex: position, normal, one texture
// coordinate pair.
const DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct TileVertex {
    float x, y, z, rhw;
    float u, v;
};
const DWORD kTileFormat = D3DFVF_XYZRHW | D3DFVF_TEX1;

}  // namespace

void SetupScene(IDirect3DDevice9* dev) {
    D3DXMATRIX view, proj;
    D3DXVECTOR3 eye(0.0f, 1.6f, -5.6f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // The cast keeps the aspect ratio at 1.33; integer division of 640 by 480 would give 1.
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4.0f, static_cast<float>(kWidth) / kHeight, 0.1f, 100.0f);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &proj);

    D3DLIGHT9 light;
    ZeroMemory(&light, sizeof(light));
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse.r = light.Diffuse.g = light.Diffuse.b = 0.8f;
    light.Diffuse.a = 1.0f;
    light.Direction = D3DXVECTOR3(-0.4f, -0.5f, 1.0f);
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);

    D3DMATERIAL9 mat;
    ZeroMemory(&mat, sizeof(mat));
    mat.Diffuse.r = mat.Diffuse.g = mat.Diffuse.b = mat.Diffuse.a = 1.0f;
    mat.Ambient = mat.Diffuse;
    dev->SetMaterial(&mat);

    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(90, 90, 90));
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Clamping keeps linear filtering from blending in the opposite edge of the picture at a
    // face's border.
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
}

// Six faces, each with its own normal and the whole picture upright on it.
CubeMesh::CubeMesh() {
    struct Face {
        float n[3], right[3], up[3];
    };
    const Face faces[6] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},   // front
        {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},   // back
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // left
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    // right
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},    // top
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // bottom
    };
    const float corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int f = 0; f < 6; ++f) {
        for (int c = 0; c < 4; ++c) {
            Vertex& o = vertices_[f * 4 + c];
            const Face& F = faces[f];
            // A corner is the face's centre plus or minus its right and up vectors. The front
            // face's first corner is (0,0,-1) - (1,0,0) + (0,1,0) = (-1,1,-1), the top left.
            o.x = F.n[0] + corner[c][0] * F.right[0] + corner[c][1] * F.up[0];
            o.y = F.n[1] + corner[c][0] * F.right[1] + corner[c][1] * F.up[1];
            o.z = F.n[2] + corner[c][0] * F.right[2] + corner[c][1] * F.up[2];
            o.nx = F.n[0];
            o.ny = F.n[1];
            o.nz = F.n[2];
            o.u = uv[c][0];
            o.v = uv[c][1];
        }
        const WORD base = static_cast<WORD>(f * 4);
        // Both triangles run clockwise seen from outside, which D3DCULL_CCW keeps; a new order or
        // a flipped face vector would make faces vanish.
        const WORD tri[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k) indices_[f * 6 + k] = static_cast<WORD>(base + tri[k]);
    }
}

void CubeMesh::Turn(IDirect3DDevice9* dev, long frame) const {
    D3DXMATRIX world;
    // The angle comes from the frame number alone, so a given frame looks the same whatever was
    // drawn before.
    const float angle = static_cast<float>(frame) * 0.012f;
    D3DXMatrixRotationYawPitchRoll(&world, angle, angle * 0.4f, 0.0f);
    dev->SetTransform(D3DTS_WORLD, &world);
}

void CubeMesh::Draw(IDirect3DDevice9* dev) const {
    dev->SetFVF(kVertexFormat);
    dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 24, 12, indices_, D3DFMT_INDEX16, vertices_, sizeof(Vertex));
}

void BeginTiles(IDirect3DDevice9* dev) {
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(kTileFormat);
}

void DrawTile(IDirect3DDevice9* dev, long index, long count) {
    // Finds the smallest square grid that holds count tiles. Five tiles give side 3, so each cell
    // is about 213 x 160 and index 4 lands in the middle one; unused cells are left undrawn.
    long side = 1;
    while (side * side < count) ++side;
    const float w = static_cast<float>(kWidth) / side, h = static_cast<float>(kHeight) / side;
    const float x = (index % side) * w, y = (index / side) * h;
    // Pixel centres fall on tile edges without the half-pixel shift.
    const TileVertex quad[4] = {
        {x - 0.5f, y - 0.5f, 0.5f, 1.0f, 0.0f, 0.0f},
        {x + w - 1.5f, y - 0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
        {x - 0.5f, y + h - 1.5f, 0.5f, 1.0f, 0.0f, 1.0f},
        {x + w - 1.5f, y + h - 1.5f, 0.5f, 1.0f, 1.0f, 1.0f},
    };
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TileVertex));
}
