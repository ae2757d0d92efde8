#pragma once
// Maps from a 32-bit key to a pointer, for the list controls' key maps and the image cache.
// When a map owns its values it deletes them on Remove, Clear, replacement and destruction.
// Not thread-safe: the users lock around them.
#include <cstdint>
#include <vector>

template <class T>
struct TMapPair {
  std::int32_t Key;
  T* Value;
};

template <class T>
class TAbstractMap {
 public:
  using TPair = TMapPair<T>;

  explicit TAbstractMap(bool ownsValues) : FOwnsValues(ownsValues) {}
  TAbstractMap(const TAbstractMap&) = delete;
  TAbstractMap& operator=(const TAbstractMap&) = delete;
  virtual ~TAbstractMap() = default;

  virtual TPair* Find(std::int32_t key) = 0;
  // Replaces the value of an existing key (deleting the old one when owned) or adds a pair.
  virtual void Put(std::int32_t key, T* value) = 0;
  // Removes the pair, deleting the value when owned; false when the key is absent.
  virtual bool Remove(std::int32_t key) = 0;
  virtual void Clear() = 0;
  // Appends every key.
  virtual void Keys(std::vector<std::int32_t>& list) const = 0;
  virtual int Count() const = 0;

  T* Get(std::int32_t key) {
    TPair* pair = Find(key);
    return pair ? pair->Value : nullptr;
  }
  bool OwnsValues() const { return FOwnsValues; }
  virtual void SetOwnsValues(bool flag) { FOwnsValues = flag; }

 protected:
  void Free(T* value) const {
    if (FOwnsValues) delete value;
  }

 private:
  bool FOwnsValues;
};

// An unsorted array of pairs, searched linearly; the capacity grows by 32 pairs at a time.
template <class T>
class TSimpleMap : public TAbstractMap<T> {
 public:
  using typename TAbstractMap<T>::TPair;
  static constexpr int CapacityStep = 32;

  explicit TSimpleMap(bool ownsValues = false) : TAbstractMap<T>(ownsValues) {}
  ~TSimpleMap() override { Clear(); }

  TPair* Find(std::int32_t key) override {
    for (TPair& pair : FPairs)
      if (pair.Key == key) return &pair;
    return nullptr;
  }

  void Put(std::int32_t key, T* value) override {
    if (TPair* pair = Find(key)) {
      if (pair->Value != value) this->Free(pair->Value);
      pair->Value = value;
      return;
    }
    if (static_cast<int>(FPairs.size()) == FCapacity) {
      FCapacity += CapacityStep;
      FPairs.reserve(FCapacity);
    }
    FPairs.push_back(TPair{key, value});
  }

  bool Remove(std::int32_t key) override {
    TPair* pair = Find(key);
    if (!pair) return false;
    T* value = pair->Value;
    FPairs.erase(FPairs.begin() + (pair - FPairs.data()));
    this->Free(value);
    return true;
  }

  void Clear() override {
    std::vector<TPair> old;
    old.swap(FPairs);
    FCapacity = 0;
    for (TPair& pair : old) this->Free(pair.Value);
  }

  void Keys(std::vector<std::int32_t>& list) const override {
    for (const TPair& pair : FPairs) list.push_back(pair.Key);
  }

  int Count() const override { return static_cast<int>(FPairs.size()); }
  int Capacity() const { return FCapacity; }

 private:
  std::vector<TPair> FPairs;
  int FCapacity = 0;
};

// Buckets of TSimpleMap; the bucket of a key is the key, taken as unsigned, modulo the bucket count.
template <class T>
class THashMap : public TAbstractMap<T> {
 public:
  using typename TAbstractMap<T>::TPair;
  static constexpr int DefaultBuckets = 67;

  explicit THashMap(bool ownsValues = false, int buckets = DefaultBuckets)
      : TAbstractMap<T>(ownsValues), FBuckets(buckets > 0 ? buckets : DefaultBuckets) {
    for (auto& bucket : FBuckets) bucket.SetOwnsValues(ownsValues);
  }
  ~THashMap() override { Clear(); }

  TPair* Find(std::int32_t key) override { return Bucket(key).Find(key); }
  void Put(std::int32_t key, T* value) override { Bucket(key).Put(key, value); }
  bool Remove(std::int32_t key) override { return Bucket(key).Remove(key); }

  void Clear() override {
    for (auto& bucket : FBuckets) bucket.Clear();
  }

  void Keys(std::vector<std::int32_t>& list) const override {
    for (const auto& bucket : FBuckets) bucket.Keys(list);
  }

  int Count() const override {
    int n = 0;
    for (const auto& bucket : FBuckets) n += bucket.Count();
    return n;
  }

  void SetOwnsValues(bool flag) override {
    TAbstractMap<T>::SetOwnsValues(flag);
    for (auto& bucket : FBuckets) bucket.SetOwnsValues(flag);
  }

  int BucketCount() const { return static_cast<int>(FBuckets.size()); }
  int BucketOf(std::int32_t key) const {
    return static_cast<int>(static_cast<std::uint32_t>(key) % static_cast<std::uint32_t>(FBuckets.size()));
  }

 private:
  TSimpleMap<T>& Bucket(std::int32_t key) { return FBuckets[BucketOf(key)]; }

  std::vector<TSimpleMap<T>> FBuckets;
};
