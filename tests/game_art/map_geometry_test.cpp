// Triangles of render models (FLVER) and collision meshes (Havok packfiles)
// written by the test writer.

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/map_canvas.h"

namespace {
namespace geometry_cases {

using namespace QmMapArt;
using ArtWriter::FlverModel;

// A unit square in the plane y = 0, with corners numbered 0 to 3 in the order of the position
// list. Corners() turns coordinates back into these numbers, so the two must change together. The
// material index is not checked here, which lets a test point it past the material list.
FlverModel::Mesh Square(std::vector<FlverModel::FaceSet> sets, std::int32_t material = 0) {
    FlverModel::Mesh mesh;
    mesh.material = material;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    mesh.sets = std::move(sets);
    return mesh;
}

// The model has one material without textures and one mesh that uses it through the default index
// 0. Tests change single fields afterwards, before the model is written to bytes.
FlverModel OneMesh(std::vector<FlverModel::FaceSet> sets, std::string shader = "M_Rock") {
    FlverModel model;
    model.materials = {{std::move(shader), {}}};
    model.meshes = {Square(std::move(sets))};
    return model;
}

// The corners of the triangles as vertex numbers of Square().
std::vector<std::vector<int>> Corners(const std::vector<float>& positions) {
    std::vector<std::vector<int>> out;
    // Nine floats make one triangle; a shorter rest at the end is dropped.
    for (std::size_t t = 0; t + 9 <= positions.size(); t += 9) {
        std::vector<int> tri;
        for (int k = 0; k < 3; ++k) {
            const float x = positions[t + 3 * k], z = positions[t + 3 * k + 2];
            // Only x and z are compared, and exactly, which works because the coordinates are
            // whole numbers. The order of the tests matters: (1, 0, 1) fails the first two and
            // gives 2, and whatever is left gives 3.
            tri.push_back(x == 0 && z == 0 ? 0 : x == 1 && z == 0 ? 1 : x == 1 ? 2 : 3);
        }
        out.push_back(tri);
    }
    return out;
}

// A model without meshes is a valid file that adds nothing, while a negative count or a damaged
// file returns false. One vector passes through all the calls, so the empty checks also show that
// no refused file left floats behind.
TEST(ModelTriangles, MeshCounts) {
    FlverModel none = OneMesh({});
    none.meshes.clear();
    std::vector<float> positions;
    EXPECT_TRUE(AppendTriangles(ArtWriter::Flver(none), positions));
    EXPECT_TRUE(positions.empty());
    FlverModel negative = OneMesh({{{0, 1, 2}}});
    // The model still holds its one mesh, so the refusal comes from the count alone.
    negative.mesh_count = -1;
    EXPECT_FALSE(AppendTriangles(ArtWriter::Flver(negative), positions));
    EXPECT_TRUE(positions.empty());
    ArtWriter::Bytes wrong = ArtWriter::Flver(OneMesh({{{0, 1, 2}}}));
    wrong[6] = 'X';
    EXPECT_FALSE(AppendTriangles(wrong, positions));
    EXPECT_FALSE(AppendTriangles(ArtWriter::Bytes(127, 0), positions));
    EXPECT_TRUE(positions.empty());
}

TEST(ModelTriangles, IndexRuns) {
    using Tris = std::vector<std::vector<int>>;
    struct Case {
        const char* what;
        FlverModel::FaceSet set;
        Tris triangles;
    };
    // A set is given as indices, strip flag, flag word and index width in bits. A strip yields
    // every run of three neighbours: 0, 1, 2, 3 gives (0, 1, 2) and (1, 2, 3), with no corners
    // swapped in the second. Runs with a repeated index vanish, and so do runs that contain
    // 0xFFFF, which leaves only (2, 3, 0) in the restart case. Either of the flag bits 0x01000000
    // and 0x02000000 drops the whole set.
    const Case cases[] = {
        {"list", {{0, 1, 2, 0, 2, 3}}, {{0, 1, 2}, {0, 2, 3}}},
        {"list with a partial end", {{0, 1, 2, 0, 2}}, {{0, 1, 2}}},
        {"strip", {{0, 1, 2, 3}, true}, {{0, 1, 2}, {1, 2, 3}}},
        {"strip with a repeat", {{0, 1, 1, 2}, true}, {}},
        {"strip restart 0xFFFF", {{0, 1, 0xFFFF, 2, 3, 0}, true}, {{2, 3, 0}}},
        {"list 0xFFFF", {{0, 1, 0xFFFF}}, {}},
        {"32-bit 0xFFFF past the vertices", {{0, 1, 0xFFFF}, false, 0, 32}, {}},
        {"32-bit", {{3, 1, 2}, false, 0, 32}, {{3, 1, 2}}},
        {"index past the vertices", {{0, 1, 4}}, {}},
        {"reduced detail", {{0, 1, 2}, false, 0x01000000u}, {}},
        {"reduced detail bit 1", {{0, 1, 2}, false, 0x02000000u}, {}},
        {"other flag bits", {{0, 1, 2}, false, 0x04000000u}, {{0, 1, 2}}},
        {"two indices", {{0, 1}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<float> positions;
        // A set that yields no triangle is still a success, so the return value alone does not
        // tell whether anything was added.
        EXPECT_TRUE(AppendTriangles(ArtWriter::Flver(OneMesh({c.set})), positions)) << c.what;
        EXPECT_EQ(Corners(positions), c.triangles) << c.what;
    }
}

TEST(ModelTriangles, SkippedShaders) {
    struct Case {
        const char* shader;
        bool drawn;
    };
    // The name test is case sensitive and also finds a word inside a longer name: M_NightSky is
    // skipped but M_SKY is drawn, and M_grass is skipped but M_Grass is drawn.
    const Case cases[] = {
        {"M_Rock", true},       {"M_NightSky", false}, {"M_sky_dome", false}, {"M_Moon", false},
        {"Sun_Disc", false},    {"M_Leaf_alpha", false}, {"M_grass", false}, {"M_Grass", true},
        {"M_Bloody", false},    {"M_SKY", true},
    };
    for (const Case& c : cases) {
        std::vector<float> positions;
        EXPECT_TRUE(AppendTriangles(ArtWriter::Flver(OneMesh({{{0, 1, 2}}}, c.shader)), positions)) << c.shader;
        EXPECT_EQ(positions.size(), c.drawn ? 9u : 0u) << c.shader;
    }
    // An invalid material index draws the mesh without the test.
    FlverModel model = OneMesh({{{0, 1, 2}}}, "M_Sky");
    model.meshes[0].material = 5;
    std::vector<float> positions;
    std::vector<std::uint32_t> codes;
    // The resolver would answer 7, yet the triangle gets code 0, because index 5 names no material
    // from which a key could be built.
    EXPECT_TRUE(AppendTriangles(ArtWriter::Flver(model), positions, &codes, [](std::string_view) { return 7u; }));
    EXPECT_EQ(positions.size(), 9u);
    EXPECT_EQ(codes, std::vector<std::uint32_t>{0});
}

TEST(ModelTriangles, TextureCoordinates) {
    struct Case {
        std::uint32_t version;
        std::uint32_t type;
        std::array<float, 4> stored;
        std::array<float, 4> read;
    };
    // Types 21 and 22 hold integers whose unit depends on the file version: 2048 reads as 2048 /
    // 2048 = 1 in version 0x20010 but as 2048 / 1024 = 2 in 0x2000E. Type 1 holds plain floats,
    // and type 0 reads as zeros.
    const Case cases[] = {
        {0x20010, 21, {2048, -1024, 0, 0}, {1.0f, -0.5f, 0, 0}},
        {0x2000E, 21, {2048, -1024, 0, 0}, {2.0f, -1.0f, 0, 0}},
        {0x20010, 22, {2048, 512, 4096, -2048}, {1.0f, 0.25f, 2.0f, -1.0f}},
        {0x20010, 1, {0.5f, 0.25f, 3.0f, 4.0f}, {0.5f, 0.25f, 3.0f, 4.0f}},
        {0x20010, 0, {1, 2, 3, 4}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        FlverModel model = OneMesh({{{0, 1, 2}}});
        model.version = c.version;
        model.meshes[0].uv_type = c.type;
        // All four vertices get the same coordinates, so the result does not depend on which
        // corner is looked at.
        model.meshes[0].uvs.assign(4, c.stored);
        std::vector<float> positions, uvs;
        ASSERT_TRUE(AppendTriangles(ArtWriter::Flver(model), positions, nullptr, {}, &uvs));
        ASSERT_EQ(uvs.size(), 12u);
        for (int k = 0; k < 4; ++k) {
            // Each corner has four floats, so index 8 starts the third and last corner. The
            // divisors are powers of two, which makes an exact comparison possible.
            EXPECT_EQ(uvs[8 + k], c.read[k]) << std::hex << c.version << " " << c.type << " " << k;
        }
    }
}

TEST(ModelTriangles, SurfaceKeys) {
    using T = FlverModel::Texture;
    struct Case {
        const char* what;
        std::string shader;
        std::vector<T> textures;
        std::string key;  ///< empty: the resolver is not asked
        std::uint32_t code;
    };
    // The key joins the names of diffuse, second diffuse, blend mask and light map with
    // semicolons, and a diffuse alone has none. Names lose their folder, with either kind of
    // slash, and everything from the first dot: x/lm2.x.dds becomes lm2. The first matching
    // diffuse wins but the last light map does. Without a diffuse the resolver is not asked and
    // the code is 0. For water it is asked, but its answer is replaced by kWaterCode.
    const Case cases[] = {
        {"diffuse alone", "M_Rock", {{"N:\\map\\tex\\rock_a.tga", "g_DiffuseTexture"}}, "rock_a", 0x01000001u},
        {"first Diffuse type wins", "M_Rock",
         {{"a/first.dds", "g_DetailDiffuse"}, {"b/second.dds", "g_DiffuseTexture"}}, "first", 0x01000001u},
        {"second diffuse is not the diffuse", "M_Rock", {{"x/only2.dds", "g_DiffuseTexture2"}}, "", 0},
        {"light map only", "M_Rock", {{"x/d.dds", "g_DiffuseTexture"}, {"x/lm.dds", "g_DOLTexture1"}}, "d;;;lm",
         0x01000001u},
        {"all four roles", "M_Rock",
         {{"x/lm1.dds", "g_DOLTexture1"}, {"x/d.tga", "g_DiffuseTexture"}, {"x/m.dds", "g_BlendMaskTexture"},
          {"x/s.dds", "g_DiffuseTexture2"}, {"x/lm2.x.dds", "g_DOLTexture1"}},
         "d;s;m;lm2", 0x01000001u},
        {"water keeps its colour", "M_Water_Lake", {{"x/d.dds", "g_DiffuseTexture"}}, "d", kWaterCode},
        {"no textures", "M_Rock", {}, "", 0},
    };
    for (const Case& c : cases) {
        // Two triangles, because codes holds one entry per triangle and not one per mesh.
        FlverModel model = OneMesh({{{0, 1, 2, 0, 2, 3}}}, c.shader);
        model.materials[0].textures = c.textures;
        std::vector<std::string> asked;
        const SurfaceResolver resolver = [&](std::string_view key) {
            asked.emplace_back(key);
            return 0x01000001u;
        };
        std::vector<float> positions;
        std::vector<std::uint32_t> codes;
        ASSERT_TRUE(AppendTriangles(ArtWriter::Flver(model), positions, &codes, resolver)) << c.what;
        EXPECT_EQ(codes, std::vector<std::uint32_t>(2, c.code)) << c.what;
        EXPECT_EQ(asked, c.key.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.key}) << c.what;
    }
    // One resolution per material in a call; without a resolver no code.
    FlverModel model = OneMesh({{{0, 1, 2}}});
    model.materials[0].textures = {{"x/d.dds", "g_DiffuseTexture"}};
    model.meshes.push_back(Square({{{1, 2, 3}}}));
    int asked = 0;
    std::vector<float> positions;
    std::vector<std::uint32_t> codes;
    // The answer grows with every call, so a second question for the shared material would show up
    // as a 2 in codes as well as in the counter.
    AppendTriangles(ArtWriter::Flver(model), positions, &codes, [&](std::string_view) { return ++asked + 0u; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 1}));
    // Results are appended, so without this the two old codes would still stand in front of the
    // new ones.
    codes.clear();
    AppendTriangles(ArtWriter::Flver(model), positions, &codes);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 0}));
}

TEST(ModelTriangles, TriangleCap) {
    const ArtWriter::Bytes file = ArtWriter::Flver(OneMesh({{{0, 1, 2, 0, 2, 3, 1, 2, 3}}}));
    std::vector<float> positions;
    EXPECT_TRUE(AppendTriangles(file, positions, nullptr, {}, nullptr, 3));
    EXPECT_EQ(positions.size(), 27u);
    positions.clear();
    // The cap is inclusive: three triangles pass a cap of 3. With a cap of 2 the call fails but
    // keeps the two triangles it had already added, 2 * 9 = 18 floats.
    EXPECT_FALSE(AppendTriangles(file, positions, nullptr, {}, nullptr, 2));
    EXPECT_EQ(positions.size(), 18u);
}

// ---- collision meshes ----

ArtWriter::HavokMesh Quad4(std::uint32_t primitive) {
    // The four bytes of the primitive are vertex numbers, lowest byte first: 0x03020100 means
    // corners 0, 1, 2, 3. The only valid numbers here are 0 to 3.
    return {{{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}}, {primitive}};
}

TEST(CollisionTriangles, Primitives) {
    struct Case {
        std::uint32_t primitive;
        std::size_t triangles;
    };
    // A primitive a, b, c, d gives the triangles (a, b, c) and (a, c, d). Repeating c as d, as in
    // 0x02020100, leaves only the first. A number past the vertices drops the triangles that use
    // it: 4 as a or c removes both, while 4 as d removes only the second.
    const Case cases[] = {{0x03020100u, 2}, {0x02020100u, 1}, {0xADDEADDEu, 0}, {0x03020104u, 0},
                          {0x03040100u, 0}, {0x04020100u, 1}};
    for (const Case& c : cases) {
        std::vector<float> positions;
        EXPECT_TRUE(AppendCollisionTriangles(ArtWriter::Havok({Quad4(c.primitive)}, {}), positions)) << std::hex
                                                                                                       << c.primitive;
        EXPECT_EQ(positions.size(), 9 * c.triangles) << std::hex << c.primitive;
    }
    std::vector<float> positions;
    AppendCollisionTriangles(ArtWriter::Havok({Quad4(0x03020100u)}, {}), positions);
    const std::vector<float> expected = {0, 0, 0, 4, 0, 0, 4, 0, 4, 0, 0, 0, 4, 0, 4, 0, 0, 4};
    EXPECT_EQ(positions, expected);
}

TEST(CollisionTriangles, BodiesPlaceTheirMeshes) {
    std::vector<float> positions;
    // Two bodies use mesh 0: once moved by 10 in x, once turned 180 degrees about y.
    const ArtWriter::Bytes file = ArtWriter::Havok(
        {Quad4(0x02020100u), Quad4(0x02020100u)},
        {{0, {10, 0, 0}, {0, 0, 0, 1}}, {0, {0, 5, 0}, {0, 2, 0, 0}}});  // unnormalised quaternion
    EXPECT_TRUE(AppendCollisionTriangles(file, positions));
    // Body two turns corner (4, 0, 4) to (-4, 0, -4) and lifts it by 5 to (-4, 5, -4). Its
    // quaternion has length 2, so it has to be normalised first, or the turned corners would also
    // be stretched. Placed copies come first, in body order, and meshes without a body follow.
    const std::vector<float> expected = {10, 0, 0, 14, 0, 0, 14, 0, 4,  // body one
                                         0,  5, 0, -4, 5, 0, -4, 5, -4,  // body two
                                         0,  0, 0, 4,  0, 0, 4,  0, 4};  // mesh 1: no body, unchanged
    ASSERT_EQ(positions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(positions[i], expected[i], 1e-5f) << i;
    }
    positions.clear();
    // The file places three triangles, one more than the cap allows. The check below only sets an
    // upper bound on what may remain in the vector.
    EXPECT_FALSE(AppendCollisionTriangles(file, positions, 2));
    EXPECT_LE(positions.size(), 18u);
}

TEST(CollisionTriangles, NotAMeshFile) {
    std::vector<float> positions;
    // A well-formed packfile without any mesh is refused too, unlike a render model without
    // meshes, which counts as read.
    EXPECT_FALSE(AppendCollisionTriangles(ArtWriter::Havok({}, {}), positions));
    ArtWriter::Bytes file = ArtWriter::Havok({Quad4(0x03020100u)}, {});
    EXPECT_FALSE(AppendCollisionTriangles(ArtWriter::Bytes(file.begin(), file.begin() + 255), positions));
    file[0] = 0;
    EXPECT_FALSE(AppendCollisionTriangles(file, positions));
    EXPECT_TRUE(positions.empty());
}

} // namespace geometry_cases
} // namespace
