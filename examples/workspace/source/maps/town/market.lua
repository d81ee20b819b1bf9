Maps = Maps or {}

local prices = { bread = 2, apple = 1, lantern = 15 }

local function Price(item, count)
  local each = prices[item]
  if not each then return nil end
  return each * (count or 1)
end

table.insert(Maps, { title = "Market", price = Price })
