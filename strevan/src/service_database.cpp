#include "strevan/service_database.h"
#include "utilon/home_folder.h"

#include <algorithm>
#include <cstring>

namespace telvana::strevan {
namespace {

bool ValidList(int list) { return list >= 0 && list < CServiceDatabase::kFavouriteLists; }

bool SameService(const SERVICE_DESCR& a, const SERVICE_DESCR& b) {
    return a.original_network_id == b.original_network_id && a.transport_stream_id == b.transport_stream_id &&
           a.service_id == b.service_id;
}

} // namespace

SERVICE_DESCR CServiceDatabase::EmptyService() {
    SERVICE_DESCR service;
    std::memset(&service, 0, sizeof service);
    service.original_network_id = kNoId;
    service.transport_stream_id = kNoId;
    service.service_id = kNoId;
    service.service_type = 0xFF;
    service.satellite_index = 0xFF;
    return service;
}

TRANSPONDER_DESCR CServiceDatabase::EmptyTransponder() {
    TRANSPONDER_DESCR transponder;
    std::memset(&transponder, 0, sizeof transponder);
    transponder.original_network_id = kNoId;
    transponder.transport_stream_id = kNoId;
    transponder.tuner_letter = '0';
    transponder.satellite_index = 0xFF;
    transponder.polarisation = 'H';
    return transponder;
}

SAT_DESCR CServiceDatabase::DefaultSatellite() {
    SAT_DESCR satellite;
    std::memset(&satellite, 0, sizeof satellite);
    std::strcpy(satellite.name, "Astra");
    satellite.east_west = 'O';
    satellite.reserved1[0] = 'A';
    satellite.high_band_oscillator = 10600000;
    satellite.low_band_oscillator = 9750000;
    satellite.switch_frequency = 11700000;
    satellite.position = 0;
    const uint8_t config[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(satellite.config_bytes, config, sizeof config);
    satellite.config_value = 0;
    satellite.switch_mode = 1;
    satellite.diseqc_repeats = 1;
    return satellite;
}

CServiceDatabase::CServiceDatabase() {
    services_.fill(EmptyService());
    for (ServiceTable& list : favourites_) list.fill(EmptyService());
    transponders_.fill(EmptyTransponder());
    std::memset(satellites_.data(), 0, sizeof satellites_);
    std::memset(scanSeeds_.data(), 0, sizeof scanSeeds_);
    for (int seed = 0; seed < 2; ++seed) {
        SCAN_SEED_DESCR& s = scanSeeds_[seed];
        s.tuner_letter = 'S';
        s.polarisation = 'H';
        s.fec_inner = 9;
        s.satellite_index = static_cast<uint8_t>(seed);
        s.satellite_frequency = 11836000;
        s.symbol_rate = 27500;
    }
    scanSeeds_[0].terrestrial_bandwidth = 8;
    scanSeeds_[0].terrestrial_frequency = 514000;
}

CServiceDatabase::~CServiceDatabase() = default;

void CServiceDatabase::ReadTunerParameters(TRANSPONDER_DESCR&) {}

int CServiceDatabase::UsedServices(const ServiceTable& table) const {
    int count = 0;
    while (count < kServices && table[count].service_id != kNoId) ++count;
    return count;
}

SERVICE_DESCR* CServiceDatabase::GetFullChannelList(int* count) {
    std::lock_guard lock(tableLock_);
    if (count) *count = UsedServices(services_);
    return services_.data();
}

int CServiceDatabase::IsServiceTypeAvailable(int type) {
    std::lock_guard lock(tableLock_);
    const int used = UsedServices(services_);
    for (int i = 0; i < used; ++i)
        if (services_[i].service_type == type) return 1;
    return 0;
}

SERVICE_DESCR* CServiceDatabase::GetFavChannelList(int list, int* count) {
    std::lock_guard lock(tableLock_);
    if (!ValidList(list)) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = UsedServices(favourites_[list]);
    return favourites_[list].data();
}

SERVICE_DESCR* CServiceDatabase::GetServiceDescriptor(int list, int index) {
    std::lock_guard lock(tableLock_);
    if (!ValidList(list) || index < 0 || index >= kServices) return nullptr;
    SERVICE_DESCR& entry = favourites_[list][index];
    return entry.service_id == kNoId ? nullptr : &entry;
}

int CServiceDatabase::GetServiceIndex(int list, uint16_t originalNetworkId, uint16_t transportStreamId,
                                      uint16_t serviceId) {
    std::lock_guard lock(tableLock_);
    if (!ValidList(list)) return -1;
    const ServiceTable& table = favourites_[list];
    for (int i = 0; i < kServices && table[i].service_id != kNoId; ++i) {
        const SERVICE_DESCR& s = table[i];
        if (s.original_network_id == originalNetworkId && s.transport_stream_id == transportStreamId &&
            s.service_id == serviceId)
            return i;
    }
    return -1;
}

int CServiceDatabase::SetFavChannelList(int list, const SERVICE_DESCR* services) {
    std::lock_guard lock(tableLock_);
    if (!ValidList(list) || !services) return 0;
    ServiceTable& table = favourites_[list];
    for (int i = 0; i < kServices; ++i) table[i] = services[i].service_id == kNoId ? EmptyService() : services[i];
    return WriteFavourites(list, tunerLetter_);
}

SERVICE_DESCR* CServiceDatabase::GetCurrentService() {
    std::lock_guard lock(tableLock_);
    return currentService_;
}

TRANSPONDER_DESCR* CServiceDatabase::GetCurrentTransponder() {
    std::lock_guard lock(tableLock_);
    if (currentTransponder_ && currentTransponder_->tuner_letter == 'T') ReadTunerParameters(*currentTransponder_);
    return currentTransponder_;
}

SAT_DESCR* CServiceDatabase::GetCurrentSat() {
    std::lock_guard lock(tableLock_);
    return currentSat_;
}

SAT_DESCR* CServiceDatabase::GetSatelliteList(int* count) {
    std::lock_guard lock(tableLock_);
    if (count) {
        int used = 0;
        while (used < kSatellites && satellites_[used].switch_frequency != 0) ++used;
        *count = used;
    }
    return satellites_.data();
}

int CServiceDatabase::SetSatelliteList(const SAT_DESCR* satellites) {
    std::lock_guard lock(tableLock_);
    if (!satellites) return 0;
    std::copy(satellites, satellites + kSatellites, satellites_.begin());
    for (SAT_DESCR& satellite : satellites_) satellite.name[sizeof satellite.name - 1] = '\0';
    WriteSatellites();
    return 1;
}

SERVICE_DESCR* CServiceDatabase::LookupFavourite(int list, int index) {
    std::lock_guard lock(tableLock_);
    SERVICE_DESCR* entry = GetServiceDescriptor(list, index);
    if (entry) currentService_ = entry;
    return entry;
}

TRANSPONDER_DESCR* CServiceDatabase::LookupTransponder(const SERVICE_DESCR& service) {
    std::lock_guard lock(tableLock_);
    for (TRANSPONDER_DESCR& transponder : transponders_) {
        if (transponder.frequency == 0) break;
        if (transponder.original_network_id == service.original_network_id &&
            transponder.transport_stream_id == service.transport_stream_id &&
            transponder.frequency == service.frequency) {
            currentTransponder_ = &transponder;
            return &transponder;
        }
    }
    return nullptr;
}

SAT_DESCR* CServiceDatabase::LookupSatellite(const SERVICE_DESCR& service) {
    std::lock_guard lock(tableLock_);
    if (service.satellite_index >= kSatellites) return nullptr;
    currentSat_ = &satellites_[service.satellite_index];
    return currentSat_;
}

int CServiceDatabase::FavouriteCount(int list) {
    std::lock_guard lock(tableLock_);
    return ValidList(list) ? UsedServices(favourites_[list]) : 0;
}

int CServiceDatabase::AddService(const SERVICE_DESCR& service) {
    std::lock_guard lock(tableLock_);
    SERVICE_DESCR* target = nullptr;
    for (SERVICE_DESCR& entry : services_) {
        if (entry.service_id != kNoId && SameService(entry, service) && entry.frequency == service.frequency) {
            entry.sdt_flags = service.sdt_flags;
            entry.service_type = service.service_type;
            entry.satellite_index = service.satellite_index;
            target = &entry;
            break;
        }
    }
    if (!target) {
        for (SERVICE_DESCR& entry : services_) {
            if (entry.service_id != kNoId) continue;
            entry = service;
            target = &entry;
            break;
        }
    }
    if (!target) return 0;
    if (foundCount_ < kFoundServicesPerStep) foundServices_[foundCount_++] = *target;
    return 1;
}

int CServiceDatabase::AddTransponder(const TRANSPONDER_DESCR& transponder) {
    std::lock_guard lock(tableLock_);
    TRANSPONDER_DESCR record = transponder;
    if (record.tuner_letter != 'S') {
        record.tuner_letter = 'T';
        record.satellite_index = 0;
    }
    for (TRANSPONDER_DESCR& entry : transponders_) {
        if (entry.frequency == 0) {
            entry = record;
            return 1;
        }
        if (entry.frequency != record.frequency || entry.satellite_index != record.satellite_index) continue;
        if (entry.original_network_id == record.original_network_id &&
            entry.transport_stream_id == record.transport_stream_id)
            return 1;
        // A listed frequency whose identifiers were not known yet.
        if (entry.original_network_id == 0 && entry.transport_stream_id == 0) {
            entry = record;
            return 1;
        }
    }
    return 0;
}

TRANSPONDER_DESCR* CServiceDatabase::GetTransponderList(int* count) {
    std::lock_guard lock(tableLock_);
    if (count) {
        int used = 0;
        while (used < kTransponders && transponders_[used].frequency != 0) ++used;
        *count = used;
    }
    return transponders_.data();
}

const SERVICE_DESCR* CServiceDatabase::GetFoundServices(int* count) {
    std::lock_guard lock(tableLock_);
    if (count) *count = foundCount_;
    return foundServices_.data();
}

void CServiceDatabase::ClearFoundServices() {
    std::lock_guard lock(tableLock_);
    foundCount_ = 0;
}

void CServiceDatabase::SetSatelliteNetworkName(int satelliteIndex, std::span<const uint8_t> name) {
    std::lock_guard lock(tableLock_);
    if (satelliteIndex < 0 || satelliteIndex >= kSatellites) return;
    char* field = satellites_[satelliteIndex].name;
    const size_t length = std::min(name.size(), sizeof satellites_[satelliteIndex].name - 1);
    std::memcpy(field, name.data(), length);
    field[length] = '\0';
}

void CServiceDatabase::SetSatelliteOrbit(int satelliteIndex, uint16_t orbitalPosition, char eastWest) {
    std::lock_guard lock(tableLock_);
    if (satelliteIndex < 0 || satelliteIndex >= kSatellites) return;
    satellites_[satelliteIndex].orbital_position = orbitalPosition;
    satellites_[satelliteIndex].east_west = eastWest;
}

void CServiceDatabase::EmptyServices() {
    std::lock_guard lock(tableLock_);
    services_.fill(EmptyService());
    currentService_ = nullptr;
}

void CServiceDatabase::EmptyFavourites() {
    std::lock_guard lock(tableLock_);
    for (ServiceTable& list : favourites_) list.fill(EmptyService());
    currentService_ = nullptr;
}

void CServiceDatabase::EmptyTransponders() {
    std::lock_guard lock(tableLock_);
    transponders_.fill(EmptyTransponder());
    currentTransponder_ = nullptr;
}

void CServiceDatabase::SetTunerLetter(char letter) {
    std::lock_guard lock(tableLock_);
    tunerLetter_ = letter;
}

char CServiceDatabase::TunerLetter() const {
    std::lock_guard lock(tableLock_);
    return tunerLetter_;
}

void CServiceDatabase::SetHomeFolder(std::string folder) {
    std::lock_guard lock(tableLock_);
    homeFolder_ = std::move(folder);
}

std::string CServiceDatabase::ChannelFile(char letter, const std::string& name) const {
    std::lock_guard lock(tableLock_);
    const std::string& home = homeFolder_.empty() ? telvana::utilon::homeFolder() : homeFolder_;
    return home + (letter == 'S' ? "/Sat/" : "/Ter/") + name;
}

} // namespace telvana::strevan
