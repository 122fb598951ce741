// The gene interpreter: one construction event of a mobile agent.
#include "sim/sim.h"

void run_gene(Agent& a)
{
    const uint32_t word = ctx.step_word;
    uint32_t q = a.pc; // position of the current instruction
    uint8_t b = a.gene[q];
    a.pc = static_cast<uint16_t>(q + 1);
    int32_t c = 1; // chain count
    for (;;) {
        switch (b & 15) {
        case 0:
        case 1:
        case 15: a.pc = 256; return;
        case 2:
        case 3:
        case 4: return;
        case 7: a.msp += 30.0 * c; return;
        case 8:
            a.life += 30.0 * c;
            a.mlife += 30 * c;
            a.level += c;
            return;
        case 9:
            a.nst[HP] += 15 * c;
            a.level += c;
            return;
        case 10:
            a.nst[ATK] += 7 * c;
            a.level += c;
            return;
        case 11:
            a.nst[DEF] += 5 * c;
            a.level += c;
            return;
        case 12:
            a.nst[AGI] += 2 * c;
            a.level += c;
            return;
        case 13:
            a.col += 10.0 * c;
            a.level += c;
            return;
        case 14:
            a.poit += static_cast<double>(c);
            a.level += c;
            return;
        default: { // 5, 6: branch
            int32_t p = b >> 4;
            int32_t r = static_cast<int32_t>((a.fate[a.fatep & 15] ^ word) & 15u);
            a.fatep = (a.fatep + 1) & 15;
            bool taken = r < p;
            if (taken && p < 15) p++;
            else if (!taken && p > 0) p--;
            a.gene[q] = static_cast<uint8_t>((a.gene[q] & 15) | (p << 4));
            a.learn++;
            uint32_t n = a.pc;
            a.pc = static_cast<uint16_t>(n + 2);
            if (n + 1 >= 256) return;
            c++;
            q = taken ? n + 1 : n;
            b = a.gene[q];
            break;
        }
        }
    }
}
