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

  explicit TAbstractMap(bool ownsValues) : ownsValues_(ownsValues) {}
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
  bool OwnsValues() const { return ownsValues_; }
  virtual void SetOwnsValues(bool flag) { ownsValues_ = flag; }

 protected:
  void Free(T* value) const {
    if (ownsValues_) delete value;
  }

 private:
  bool ownsValues_;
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
    for (TPair& pair : pairs_)
      if (pair.Key == key) return &pair;
    return nullptr;
  }

  void Put(std::int32_t key, T* value) override {
    if (TPair* pair = Find(key)) {
      if (pair->Value != value) this->Free(pair->Value);
      pair->Value = value;
      return;
    }
    if (static_cast<int>(pairs_.size()) == capacity_) {
      capacity_ += CapacityStep;
      pairs_.reserve(capacity_);
    }
    pairs_.push_back(TPair{key, value});
  }

  bool Remove(std::int32_t key) override {
    TPair* pair = Find(key);
    if (!pair) return false;
    T* value = pair->Value;
    pairs_.erase(pairs_.begin() + (pair - pairs_.data()));
    this->Free(value);
    return true;
  }

  void Clear() override {
    std::vector<TPair> old;
    old.swap(pairs_);
    capacity_ = 0;
    for (TPair& pair : old) this->Free(pair.Value);
  }

  void Keys(std::vector<std::int32_t>& list) const override {
    for (const TPair& pair : pairs_) list.push_back(pair.Key);
  }

  int Count() const override { return static_cast<int>(pairs_.size()); }
  int Capacity() const { return capacity_; }

 private:
  std::vector<TPair> pairs_;
  int capacity_ = 0;
};

// Buckets of TSimpleMap; the bucket of a key is the key, taken as unsigned, modulo the bucket count.
template <class T>
class THashMap : public TAbstractMap<T> {
 public:
  using typename TAbstractMap<T>::TPair;
  static constexpr int DefaultBuckets = 67;

  explicit THashMap(bool ownsValues = false, int buckets = DefaultBuckets)
      : TAbstractMap<T>(ownsValues), buckets_(buckets > 0 ? buckets : DefaultBuckets) {
    for (auto& bucket : buckets_) bucket.SetOwnsValues(ownsValues);
  }
  ~THashMap() override { Clear(); }

  TPair* Find(std::int32_t key) override { return Bucket(key).Find(key); }
  void Put(std::int32_t key, T* value) override { Bucket(key).Put(key, value); }
  bool Remove(std::int32_t key) override { return Bucket(key).Remove(key); }

  void Clear() override {
    for (auto& bucket : buckets_) bucket.Clear();
  }

  void Keys(std::vector<std::int32_t>& list) const override {
    for (const auto& bucket : buckets_) bucket.Keys(list);
  }

  int Count() const override {
    int n = 0;
    for (const auto& bucket : buckets_) n += bucket.Count();
    return n;
  }

  void SetOwnsValues(bool flag) override {
    TAbstractMap<T>::SetOwnsValues(flag);
    for (auto& bucket : buckets_) bucket.SetOwnsValues(flag);
  }

  int BucketCount() const { return static_cast<int>(buckets_.size()); }
  int BucketOf(std::int32_t key) const {
    return static_cast<int>(static_cast<std::uint32_t>(key) % static_cast<std::uint32_t>(buckets_.size()));
  }

 private:
  TSimpleMap<T>& Bucket(std::int32_t key) { return buckets_[BucketOf(key)]; }

  std::vector<TSimpleMap<T>> buckets_;
};
