// What mtplay draws into its back buffer of kWidth x kHeight: a lit cube with
// the picture upright on every face, or a grid of flat tiles. The texture on
// stage 0 is the caller's to bind.
#pragma once
#include <d3d9.h>

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The camera, the light, the material and the states the cube is drawn with.
// A Reset drops them all, so it is called again after one.
void SetupScene(IDirect3DDevice9* dev);

class CubeMesh {
public:
    CubeMesh();
    // The world transform of frame `frame`: a slow turn about two axes.
    void Turn(IDirect3DDevice9* dev, long frame) const;
    void Draw(IDirect3DDevice9* dev) const;

private:
    struct Vertex {
        float x, y, z;
        float nx, ny, nz;
        float u, v;
    };
    Vertex vertices_[24];
    WORD indices_[36];
};

// The states for tiles: no depth test, no culling, pre-transformed vertices.
void BeginTiles(IDirect3DDevice9* dev);
// Tile `index` of a square grid of `count` tiles over the back buffer, drawn
// with whatever texture stage 0 holds.
void DrawTile(IDirect3DDevice9* dev, long index, long count);
