// An application built against an installed SDK: decodes one pixel event and
// takes a tool's JSON form (the tool header brings nlohmann::json with it).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "vantrel/hal/data_stream/decoder_factory.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/tools/sync/imx636_sync.h"

int main() {
    auto decoder = vantrel::DecoderFactory::createUniqueDecoder(vantrel::RawEventStreamFormat("EVT3;height=720;width=1280"));
    if (!decoder) return 1;
    int events = 0;
    decoder->eventCallback = [&events](vantrel::Event2D* first, vantrel::Event2D* last) {
        for (; first != last; ++first) {
            std::printf("event x=%u y=%u p=%d t=%lld\n", unsigned(first->x), unsigned(first->y), int(first->p),
                        static_cast<long long>(first->t));
            ++events;
        }
    };
    // Time high 0, time low 5, row 3, then column 7 with polarity 1.
    const uint16_t words[] = {0x8000, 0x6005, 0x0003, 0x2807};
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + sizeof words);
    decoder->decode(bytes);

    auto controller = std::make_shared<vantrel::RegisterController>(
        std::make_shared<vantrel::Interface>(), Imx636RegisterInfos, Imx636RegisterInfoNum, "PSEE/IMX636/");
    vantrel::Imx636Sync sync = controller;
    if (sync.toJson().dump() != "{}") return 3;
    return events == 1 ? 0 : 2;
}
