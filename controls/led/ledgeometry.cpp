#include "controls/led/ledgeometry.h"

// Coordinates are 32-bit floats on purpose: 2.8, 7.8, 20.2 and 25.2 are the floats nearest
// to those decimals, and their products with the scale factor decide the rounded pixels.
const std::array<FloatPoint, polygonPointCount> polygonGeometry = {{
    // 1 top bar
    {2, 2}, {3, 1}, {11, 1}, {12, 2}, {11, 3}, {3, 3},
    // 2 upper left bar
    {2, 3}, {3, 4}, {3, 12}, {2, 13}, {1, 12}, {1, 4},
    // 3 upper left diagonal
    {3.5f, 2.8f}, {5.5f, 7.8f}, {5.5f, 13}, {3.5f, 8}, {0, 0}, {0, 0},
    // 4 upper centre bar
    {7, 3}, {8, 4}, {8, 12}, {7, 13}, {6, 12}, {6, 4},
    // 5 upper right diagonal
    {10.5f, 2.8f}, {10.5f, 8}, {8.5f, 13}, {8.5f, 7.8f}, {0, 0}, {0, 0},
    // 6 upper right bar
    {12, 3}, {13, 4}, {13, 12}, {12, 13}, {11, 12}, {11, 4},
    // 7 middle left bar
    {2, 14}, {3, 13}, {6, 13}, {7, 14}, {6, 15}, {3, 15},
    // 8 middle right bar
    {7, 14}, {8, 13}, {11, 13}, {12, 14}, {11, 15}, {8, 15},
    // 9 lower left bar
    {2, 15}, {3, 16}, {3, 24}, {2, 25}, {1, 24}, {1, 16},
    // 10 lower left diagonal
    {5.5f, 15}, {5.5f, 20.2f}, {3.5f, 25.2f}, {3.5f, 20}, {0, 0}, {0, 0},
    // 11 lower centre bar
    {7, 15}, {8, 16}, {8, 24}, {7, 25}, {6, 24}, {6, 16},
    // 12 lower right diagonal
    {8.5f, 15}, {10.5f, 20}, {10.5f, 25.2f}, {8.5f, 20.2f}, {0, 0}, {0, 0},
    // 13 lower right bar
    {12, 15}, {13, 16}, {13, 24}, {12, 25}, {11, 24}, {11, 16},
    // 14 bottom bar
    {2, 26}, {3, 25}, {11, 25}, {12, 26}, {11, 27}, {3, 27},
    // 15 point
    {14, 25}, {16, 25}, {16, 27}, {14, 27}, {0, 0}, {0, 0},
    // 16 comma
    {14, 25}, {16, 25}, {16, 27}, {13, 30}, {14, 27}, {0, 0},
    // 17 colon upper dot
    {6, 10}, {8, 10}, {8, 12}, {6, 12}, {0, 0}, {0, 0},
    // 18 colon lower dot
    {6, 16}, {8, 16}, {8, 18}, {6, 18}, {0, 0}, {0, 0},
}};

const std::array<std::int16_t, segmentCount> polygonCornerCounts = {
    6, 6, 4, 6, 4, 6, 6, 6, 6, 4, 6, 4, 6, 6, 4, 5, 4, 4,
};

const std::array<FloatPoint, linePointCount> lineGeometry = {{
    {2, 2}, {6, 2},        // 1 top bar
    {2, 3}, {2, 7},        // 2 upper left bar
    {2, 3}, {3.5f, 7},     // 3 upper left diagonal
    {4, 3}, {4, 7},        // 4 upper centre bar
    {6, 3}, {4.5f, 7},     // 5 upper right diagonal
    {6, 3}, {6, 7},        // 6 upper right bar
    {2, 8}, {4, 8},        // 7 middle left bar
    {4, 8}, {6, 8},        // 8 middle right bar
    {2, 9}, {2, 13},       // 9 lower left bar
    {3.5f, 9}, {2, 13},    // 10 lower left diagonal
    {4, 9}, {4, 13},       // 11 lower centre bar
    {4.5f, 9}, {6, 13},    // 12 lower right diagonal
    {6, 9}, {6, 13},       // 13 lower right bar
    {2, 14}, {6, 14},      // 14 bottom bar
    {7, 14}, {7.5f, 14},   // 15 point
    {7, 14}, {6, 16},      // 16 comma
    {4, 5}, {4, 6},        // 17 colon upper dot
    {4, 9}, {4, 10},       // 18 colon lower dot
}};
